// ResMgr: the string resources of a library.
//
// A module carries a table of strings keyed by language and id (the
// counterpart of a string table resource); its module instance is the address
// of that table. The plug-in owns one ResMgr of static storage duration and
// initialises it with its own module instance when it is loaded, so that
// GetString reads the plug-in's texts. Only read after the library is loaded;
// not to be changed while other threads read it.
#pragma once

#include <cstdint>

#include "framework/Export.h"
#include "framework/Strings.h"

namespace Quorl {

struct StringResource {
  uint16_t language;  // 1031 for the plug-in's table
  uint32_t id;
  const char16_t* text;
};

struct ModuleResources {
  const StringResource* strings;
  uint32_t count;
};

using ModuleInstance = const ModuleResources*;

class QUORL_EXPORT ResMgr {
 public:
  static constexpr uint16_t kDefaultLanguage = 1031;

  ResMgr();
  ResMgr(const ResMgr&) = default;
  ResMgr& operator=(const ResMgr&) = default;
  ~ResMgr();

  // Reads strings from the module's table from now on.
  void Init(ModuleInstance module);
  // The text of the id in the current language, or an empty string when the
  // module has none (or the ResMgr is not initialised).
  WString GetString(uint32_t id) const;
  // The language name, "de-DE" for 1031.
  const char16_t* GetLanguage() const { return m_languageName; }
  uint16_t GetLanguageId() const { return m_language; }

 private:
  ModuleInstance m_module;
  uint32_t m_language;
  char16_t m_languageName[16];
};

}  // namespace Quorl
