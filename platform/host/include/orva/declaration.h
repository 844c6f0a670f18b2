// Method declarations in the host language, as plugins register them:
//
//   Name                                  no parameters, no result
//   Name As Type                          no parentheses, a result
//   Name() / Name(p As T, ByRef q As T)   parameters; ByRef passes the caller's slot
//   Name(...) As Type                     parameters and a result
//
// `As` and `ByRef` are keywords without regard to case; names are identifiers
// ([A-Za-z_][A-Za-z0-9_]*). Type names are kept as written: resolving them to Integer,
// Double, Boolean, String or a class is the registry's work, also without regard to case.
#ifndef ORVA_DECLARATION_H
#define ORVA_DECLARATION_H

#include <string>
#include <string_view>
#include <vector>

#include "orva/error.h"

namespace orva {

struct Parameter {
  std::string name;
  std::string typeName;
  bool byRef = false;
};

struct Declaration {
  std::string name;
  std::vector<Parameter> parameters;
  std::string resultType;  // empty: the method returns nothing
};

// Throws Error naming the declaration, the column and what was expected there; a
// parameter name used twice is an error too.
ORVA_API Declaration parseDeclaration(std::string_view text);

}  // namespace orva

#endif
