// The root of every error the system throws, and BridgeError, the one that carries a
// French text for the user.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace quorvane {

// Every error has a plain description: its case name with any values, the text that
// reaches standard error when no layer turned the error into French. what() returns it.
class Error : public std::exception {
 public:
  explicit Error(std::string plainDescription) : description_(std::move(plainDescription)) {}

  const char* what() const noexcept override { return description_.c_str(); }
  const std::string& plainDescription() const noexcept { return description_; }

  // The French text shown to the user unchanged, for errors that have one.
  virtual std::optional<std::string> userText() const { return std::nullopt; }

 private:
  std::string description_;
};

// An error whose only content is one French sentence for the user.
class BridgeError : public Error {
 public:
  explicit BridgeError(std::string reason) : Error("BridgeError(" + reason + ")"), reason_(std::move(reason)) {}

  const std::string& reason() const noexcept { return reason_; }
  std::optional<std::string> userText() const override { return reason_; }

 private:
  std::string reason_;
};

// The text to show for any exception: the user text when there is one, else the plain
// description.
std::string displayText(const std::exception& error);

// The plain description of any exception, never its French user text.
std::string plainDescription(const std::exception& error);

}  // namespace quorvane
