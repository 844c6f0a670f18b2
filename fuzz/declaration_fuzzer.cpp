// Any text as a method declaration, as plugins register them with the host: parsing ends in
// a declaration or an Error, never a crash; and what parses, written back in the canonical
// form, parses again to the same declaration.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orva/declaration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orva::Declaration parsed;
  try {
    parsed = orva::parseDeclaration(text);
  } catch (const orva::Error&) {
    return 0;
  }
  std::string again = parsed.name + "(";
  for (size_t i = 0; i < parsed.parameters.size(); ++i) {
    const orva::Parameter& p = parsed.parameters[i];
    again += (i ? ", " : "") + std::string(p.byRef ? "ByRef " : "") + p.name + " As " + p.typeName;
  }
  again += ")";
  if (!parsed.resultType.empty()) again += " As " + parsed.resultType;
  orva::Declaration reparsed;
  try {
    reparsed = orva::parseDeclaration(again);
  } catch (const orva::Error&) {
    std::abort();
  }
  if (reparsed.name != parsed.name || reparsed.resultType != parsed.resultType ||
      reparsed.parameters.size() != parsed.parameters.size())
    std::abort();
  for (size_t i = 0; i < parsed.parameters.size(); ++i) {
    const orva::Parameter &a = parsed.parameters[i], &b = reparsed.parameters[i];
    if (a.name != b.name || a.typeName != b.typeName || a.byRef != b.byRef) std::abort();
  }
  return 0;
}
