/*
 * Reads the account list from JSON and writes it back whole, so a caller changes it by loading,
 * editing the value and saving it.
 */
#include "core/agenda/calendar_settings.h"

#include "core/common/json.h"

namespace quorvane {

CalendarSettings CalendarSettingsStore::load() const {
  std::string bytes;
  try {
    bytes = fileSystem_->readFile(settingsURL());
  } catch (const FileSystemError&) {
    return CalendarSettings{};
  }
  // Parsing stays outside the try block, so only a failed read turns into the defaults and a
  // decoding error reaches the caller.
  const json::Value value = json::parse(bytes);
  const json::Reader reader(value);
  reader.requireObject();
  CalendarSettings settings;
  settings.schemaVersion = reader.member("schemaVersion").int64();
  settings.accounts = reader.member("accounts").array(CalendarAccount::decode);
  return settings;
}

void CalendarSettingsStore::save(const CalendarSettings& settings) {
  json::Object object = json::Object::object();
  // An explicit array, so that a list without accounts still writes an array, the form load()
  // reads back.
  json::Object accounts = json::Object::array();
  for (const auto& account : settings.accounts) accounts.push_back(account.encode());
  object["accounts"] = std::move(accounts);
  object["schemaVersion"] = settings.schemaVersion;
  fileSystem_->createDirectories(layout_.settingsDirectory());
  fileSystem_->writeAtomically(settingsURL(), json::write(object, json::Style::prettySorted));
}

}  // namespace quorvane
