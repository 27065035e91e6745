// The plain description of an error as calendar messages and anomaly lines show it: the case
// name, then its values in parentheses; texts quoted with a backslash before every backslash,
// double quote and apostrophe, and NUL, tab, line feed and carriage return as \0 \t \n \r.
#pragma once

#include <exception>
#include <string>

namespace quorvane {

std::string calendarPlainDescription(const std::exception& error);

}  // namespace quorvane
