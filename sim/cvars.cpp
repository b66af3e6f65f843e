/*
 * Keeps a name-searchable list of console variables whose records belong to the callers, while the
 * text each record points at is a heap copy held here.
 */
#include "sim/cvars.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace sim {

CvarRegistry::Outcome CvarRegistry::add(cvar_t* record) {
  if (find(record->name) != nullptr) return Outcome::Duplicate;
  if (!records_.empty()) records_.back()->next = record;
  record->next = nullptr;
  records_.push_back(record);
  // The empty entry must exist before assign runs, because assign stores the new text in it. A
  // null initial string becomes "", giving the value 0.
  owned_.push_back({record, nullptr});
  assign(owned_.back(), record->string != nullptr ? record->string : "");
  return Outcome::Registered;
}

cvar_t* CvarRegistry::find(std::string_view name) const {
  const std::string key(name);
  for (cvar_t* record : records_) {
    if (strcasecmp(record->name, key.c_str()) == 0) return record;
  }
  return nullptr;
}

bool CvarRegistry::set(std::string_view name, const char* text) {
  cvar_t* record = find(name);
  if (record == nullptr) return false;
  for (Owned& owned : owned_) {
    if (owned.record == record) assign(owned, text);
  }
  return true;
}

void CvarRegistry::assign(Owned& owned, const char* text) {
  // The old text is freed, so a reader that kept the pointer reads freed
  // memory, as on the engine.
  const std::size_t length = std::strlen(text);
  // The copy is complete before the old buffer goes, so text may point at the variable's current
  // string.
  auto copy = std::make_unique<char[]>(length + 1);
  std::memcpy(copy.get(), text, length + 1);
  owned.record->string = copy.get();
  owned.record->value = static_cast<float>(std::atof(copy.get()));
  owned.text = std::move(copy);
}

}  // namespace sim
