/*
 * Finds texts by id in the module's string table for the current language, answering with an empty
 * string when there is no match or Init has not yet supplied a table.
 */
#include "framework/ResMgr.h"

namespace Quorl {

ResMgr::ResMgr() : m_module(nullptr), m_language(kDefaultLanguage), m_languageName{u'd', u'e', u'-', u'D', u'E', 0} {}
ResMgr::~ResMgr() = default;

// Keeps only the pointer, so the table must outlive its use here.
void ResMgr::Init(ModuleInstance module) { m_module = module; }

WString ResMgr::GetString(uint32_t id) const {
  if (m_module == nullptr || m_module->strings == nullptr) return WString();
  for (uint32_t i = 0; i < m_module->count; ++i) {
    const StringResource& s = m_module->strings[i];
    if (s.language == m_language && s.id == id) return WString(s.text);
  }
  return WString();
}

}  // namespace Quorl
