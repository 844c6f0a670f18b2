// Rows the compiler must refuse: compiled by ctest once as written (every row fits its
// function) and once for each mistake planted with -DPLANTED_<name>, which must fail with
// the assertion that names the row.
#include "frame/catalogue_rows.h"

namespace {

int32_t GetCount(HostObject, uint32_t) { return 0; }
void SetCount(HostObject, uint32_t, int32_t) {}
double GetRatio(HostObject, uint32_t) { return 0; }
void SetRatio(HostObject, uint32_t, double) {}
HostString GetLabel(HostObject, uint32_t) { return nullptr; }
HostObject GetPartner(HostObject, uint32_t) { return nullptr; }
void Construct(HostObject) {}
void Shift(HostObject, int32_t, double) {}
Boolean Find(HostObject, HostString, int32_t, HostString*) { return 0; }
HostObject Make(int32_t) { return nullptr; }

PropertyDefinition gProperties[] = {
    READ_WRITE("Count", "Integer", GetCount, SetCount),
    READ_WRITE("Ratio", "double", GetRatio, SetRatio),
    READ_ONLY("Label", "String", GetLabel),
    READ_ONLY("Partner", "Widget", GetPartner),
#ifdef PLANTED_DOUBLE_OVER_INTEGER
    READ_WRITE("Level", "Double", GetCount, SetCount),
#endif
#ifdef PLANTED_STRING_OVER_OBJECT
    READ_ONLY("Name", "String", GetPartner),
#endif
};

MethodDefinition gMethods[] = {
    METHOD(Shift, "Shift(by As Integer, scale As Double)"),
    METHOD(Find, "Find(key as String, index As Integer, ByRef value As String) As Boolean"),
#ifdef PLANTED_PARAMETERS_SWAPPED
    METHOD(Shift, "Shift(scale As Double, by As Integer)"),
#endif
#ifdef PLANTED_BYREF_NOT_POINTER
    METHOD(Find, "Find(key as String, index As Integer, value As String) As Boolean"),
#endif
#ifdef PLANTED_WRONG_RESULT
    METHOD(Shift, "Shift(by As Integer, scale As Double) As Integer"),
#endif
};

MethodDefinition gGlobals[] = {
    GLOBAL_METHOD(Make, "Make(level As Integer) As Widget"),
#ifdef PLANTED_GLOBAL_WITH_SELF
    METHOD(Make, "Make(level As Integer) As Widget"),
#endif
};

ClassDefinition gClass = {
    .interfaceVersion = kPluginInterfaceVersion,
    .name = "Widget",
    .superclassName = nullptr,
    .dataSize = 4,
    .dataOffset = 0,
    .constructor = LIFECYCLE(Construct),
#ifdef PLANTED_DESTRUCTOR_WITH_ARGUMENT
    .destructor = LIFECYCLE(GetCount),
#else
    .destructor = nullptr,
#endif
    .properties = gProperties,
    .propertyCount = std::size(gProperties),
    .methods = gMethods,
    .methodCount = std::size(gMethods),
    .reserved11 = {},
};

}  // namespace

ClassDefinition* Registered() { return gGlobals[0].function != nullptr ? &gClass : nullptr; }
