// Dispatch and marshalling through the host API, as a host program drives the plugin: every
// value type into the plugin and back, ByRef Strings, data fields, lookups and their errors.
#include <cctype>
#include <climits>
#include <functional>
#include <vector>

#include "host_fixture.h"

using orva::Ref;
using orva::Value;

namespace {

struct PropertyCase {
  const char* property;
  Value written;
  Value read;
};

class PropertyRoundTrip : public HostTest, public testing::WithParamInterface<PropertyCase> {};

TEST_P(PropertyRoundTrip, ReadsBackWhatWasWritten) {
  const PropertyCase& c = GetParam();
  Ref widget = rt().newInstance("Widget");
  rt().set(widget, c.property, c.written);
  EXPECT_EQ(rt().get(widget, c.property), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, PropertyRoundTrip,
    testing::Values(PropertyCase{"Count", 42, 42}, PropertyCase{"Count", INT_MIN, INT_MIN},
                    PropertyCase{"Ratio", 2.5, 2.5}, PropertyCase{"Ratio", -1e300, -1e300},
                    PropertyCase{"Ratio", 3, 3.0},  // an Integer widens to Double
                    PropertyCase{"Flag", true, true}, PropertyCase{"Flag", false, false},
                    PropertyCase{"Label", "plain", "plain"},
                    PropertyCase{"Label", std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
                    PropertyCase{"Label", "", ""}, PropertyCase{"Label", Value(), Value()},
                    PropertyCase{"Stored", -99, -99}, PropertyCase{"StoredRatio", 0.125, 0.125},
                    PropertyCase{"StoredRatio", 7, 7.0}, PropertyCase{"StoredFlag", true, true}));

TEST_F(HostTest, ObjectPropertyHoldsItsOwnReference) {
  Ref widget = rt().newInstance("Widget");
  Ref partner = rt().newInstance("Gadget");
  rt().set(widget, "Partner", partner);
  EXPECT_EQ(partner.referenceCount(), 2);
  EXPECT_EQ(rt().get(widget, "Partner").asObject(), partner);
  EXPECT_EQ(partner.referenceCount(), 2) << "the getter's reference was not dropped";
  rt().set(widget, "Partner", Value());
  EXPECT_EQ(partner.referenceCount(), 1);
  EXPECT_TRUE(rt().get(widget, "Partner").isNil());
  rt().set(widget, "Partner", partner);
  widget.reset();  // the widget's destructor drops its partner
  EXPECT_EQ(partner.referenceCount(), 1);
}

TEST_F(HostTest, ReadOnlyObjectPropertyHandsOverOneReference) {
  Ref gadget = rt().newInstance("Gadget");
  EXPECT_EQ(rt().get(gadget, "Me").asObject(), gadget);
  EXPECT_EQ(gadget.referenceCount(), 1);
  EXPECT_NE(errorOf([&] { rt().set(gadget, "Me", gadget); }).find("Widget.Me is read-only"), std::string::npos);
}

TEST_F(HostTest, GetterReceivesTheParameterWord) {
  Ref widget = rt().newInstance("Widget");
  std::uint32_t parameterWord = 0;
  for (const auto& record : rt().registrationRecords()) {
    for (const auto& p : record.properties) {
      if (record.name == "Widget" && p.name == "Echo") parameterWord = p.parameterWord;
    }
  }
  ASSERT_NE(parameterWord, 0u);
  EXPECT_EQ(rt().get(widget, "Echo"), Value(static_cast<std::int32_t>(parameterWord)));
}

struct MethodCase {
  const char* method;
  std::vector<Value> args;
  Value result;
};

class MethodCall : public HostTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(MethodCall, MarshalsArgumentsAndResult) {
  const MethodCase& c = GetParam();
  Ref widget = rt().newInstance("Widget");
  rt().set(widget, "Ratio", 1.5);
  std::vector<Value> args = c.args;
  EXPECT_EQ(rt().invoke(widget, c.method, args), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    EveryType, MethodCall,
    testing::Values(
        MethodCase{"Add", {2, 3}, 5}, MethodCase{"Add", {INT_MAX, 1}, INT_MIN},
        MethodCase{"Scale", {4.0}, 6.0}, MethodCase{"Scale", {2}, 3.0},
        MethodCase{"Negate", {true}, false}, MethodCase{"Negate", {false}, true},
        MethodCase{"Concat", {std::string("a\0b", 3), std::string("\0c", 2)}, std::string("a\0b\0c", 5)},
        MethodCase{"Concat", {Value(), "x"}, "x"},
        MethodCase{"Length", {std::string("x\0y", 3)}, 3},
        // StringGetCString: the text from the buffer's second byte, ended by a NUL.
        MethodCase{"CLength", {std::string("x\0y", 3)}, 1}, MethodCase{"CLength", {"four"}, 4},
        MethodCase{"CLength", {Value()}, 0},
        MethodCase{"PartnerCount", {Value()}, -1},
        MethodCase{"Mix", {1, 2.5, true, "abcd", Value(), 0.5}, 1 + 5 + 100 + 4000 + 1.5},
        MethodCase{"Mix", {-1, 0, false, Value(), Value(), -2.0}, -1 - 6.0},
        MethodCase{"Reset", {}, Value()}));

TEST_F(HostTest, ObjectArgumentsAcceptSubclassesAndReachTheirBlocks) {
  Ref widget = rt().newInstance("Widget");
  Ref gadget = rt().newInstance("Gadget");
  rt().set(gadget, "Count", 7);
  EXPECT_EQ(rt().invoke(widget, "PartnerCount", {gadget}), Value(7));
  EXPECT_EQ(rt().invoke(widget, "Mix", {0, 0.0, false, Value(), gadget, 0.0}), Value(70000.0));
}

TEST_F(HostTest, GlobalMethodsTakeNoObject) {
  EXPECT_EQ(rt().call("Sum3", {1, 2.5, 3}), Value(1 + 25 + 300.0));
  EXPECT_EQ(rt().call("sum3", {-4, 1, 0}), Value(6.0));
}

TEST_F(HostTest, ObjectResultsCarryTheCallersReference) {
  Ref widget = rt().newInstance("Widget");
  rt().set(widget, "Count", 12);
  Ref clone = rt().invoke(widget, "Clone").asObject();
  ASSERT_TRUE(clone);
  EXPECT_NE(clone, widget);
  EXPECT_EQ(clone.className(), "Widget");
  EXPECT_EQ(clone.referenceCount(), 1);
  EXPECT_EQ(rt().get(clone, "Count"), Value(12));
  Ref gadget = rt().call("NewGadget", {4}).asObject();
  EXPECT_EQ(gadget.className(), "Gadget");
  EXPECT_EQ(gadget.referenceCount(), 1);
  EXPECT_EQ(rt().get(gadget, "Level"), Value(4));
}

TEST_F(HostTest, MethodWithoutParenthesesAndEmptyParentheses) {
  Ref widget = rt().newInstance("Widget");
  EXPECT_EQ(rt().invoke(widget, "Toggle"), Value(true));
  EXPECT_EQ(rt().get(widget, "Flag"), Value(true));
  EXPECT_EQ(rt().invoke(widget, "Toggle"), Value(false));
  rt().set(widget, "Count", 3);
  EXPECT_TRUE(rt().invoke(widget, "Reset").isNil());
  EXPECT_EQ(rt().get(widget, "Count"), Value(0));
}

struct ByRefCase {
  Value before;
  Value replacement;
  std::int32_t oldLength;
};

class ByRefString : public HostTest, public testing::WithParamInterface<ByRefCase> {};

TEST_P(ByRefString, CallerReceivesWhatThePluginStored) {
  const ByRefCase& c = GetParam();
  Ref widget = rt().newInstance("Widget");
  std::vector<Value> args{c.before, c.replacement};
  EXPECT_EQ(rt().invoke(widget, "Swap", args), Value(c.oldLength));
  EXPECT_EQ(args[0], c.replacement);
  EXPECT_EQ(args[1], c.replacement);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ByRefString,
                         testing::Values(ByRefCase{"old text", "new", 8}, ByRefCase{Value(), "x", 0},
                                         ByRefCase{"abc", Value(), 3},
                                         ByRefCase{std::string("\0\0", 2), std::string("z\0", 2), 2}));

TEST_F(HostTest, ByRefSlotMayHoldAHostString) {
  Ref widget = rt().newInstance("Widget");
  Ref held = rt().string("held");
  std::vector<Value> args{held, "other"};
  EXPECT_EQ(rt().invoke(widget, "Swap", args), Value(4));
  EXPECT_EQ(args[0], Value("other"));
  EXPECT_EQ(held.referenceCount(), 1) << "the slot's reference was not balanced";
  EXPECT_EQ(rt().stringBytes(held), "held");
}

TEST_F(HostTest, FieldBoundPropertiesShareTheBlocksThePluginSees) {
  Ref gadget = rt().newInstance("Gadget");
  rt().set(gadget, "Stored", 3);
  rt().set(gadget, "GadgetStored", 4);
  EXPECT_EQ(rt().invoke(gadget, "StoredSum"), Value(3004));
}

TEST_F(HostTest, SubclassMembersComeFirstAndInheritedOnesStillAnswer) {
  Ref widget = rt().newInstance("Widget");
  Ref gadget = rt().newInstance("Gadget");
  EXPECT_EQ(rt().invoke(widget, "Describe"), Value("Widget"));
  EXPECT_EQ(rt().invoke(gadget, "Describe"), Value("Gadget"));
  EXPECT_EQ(rt().invoke(gadget, "Add", {20, 22}), Value(42));
  rt().set(gadget, "Ratio", 0.5);
  EXPECT_EQ(rt().get(gadget, "Ratio"), Value(0.5));
}

TEST_F(HostTest, NamesMatchWithoutRegardToCase) {
  Ref widget = rt().newInstance("wIDGET");
  EXPECT_EQ(widget.className(), "Widget");
  rt().set(widget, "cOUNT", 5);
  EXPECT_EQ(rt().get(widget, "Count"), Value(5));
  EXPECT_EQ(rt().invoke(widget, "aDD", {1, 2}), Value(3));
  EXPECT_EQ(rt().call("SUM3", {0, 0.0, 1}), Value(100.0));
  EXPECT_TRUE(widget.isA("WIDGET"));
  EXPECT_TRUE(rt().hasClass("movieplayer"));
  EXPECT_EQ(rt().classInfo("gadget").name, "Gadget");
}

struct ErrorCase {
  const char* label;
  std::function<void(orva::Runtime&, const Ref& widget, const Ref& folder)> misuse;
  const char* message;
};

class ClearErrors : public HostTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ClearErrors, NameTheClassMemberAndPosition) {
  const ErrorCase& c = GetParam();
  Ref widget = rt().newInstance("Widget");
  Ref folder = rt().folderItem("/tmp/x.mov");
  const std::string message = errorOf([&] { c.misuse(rt(), widget, folder); });
  EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": \"" << message << "\"";
}

using R = orva::Runtime;
INSTANTIATE_TEST_SUITE_P(
    Misuse, ClearErrors,
    testing::Values(
        ErrorCase{"unknown class", [](R& r, auto&, auto&) { r.newInstance("NoSuchClass"); },
                  "unknown class 'NoSuchClass'"},
        ErrorCase{"unknown property", [](R& r, auto& w, auto&) { r.get(w, "NoSuch"); },
                  "Widget has no property 'NoSuch'"},
        ErrorCase{"subclass property on base", [](R& r, auto& w, auto&) { r.set(w, "Level", 1); },
                  "Widget has no property 'Level'"},
        ErrorCase{"unknown method", [](R& r, auto& w, auto&) { r.invoke(w, "NoSuch"); },
                  "Widget has no method 'NoSuch'"},
        ErrorCase{"plugin method on a host class", [](R& r, auto&, auto& f) { r.invoke(f, "Add", {1, 2}); },
                  "FolderItem has no method 'Add'"},
        ErrorCase{"unknown global", [](R& r, auto&, auto&) { r.call("NoSuch"); }, "no global method 'NoSuch'"},
        ErrorCase{"too few", [](R& r, auto& w, auto&) { r.invoke(w, "Add", {1}); },
                  "Widget.Add takes 2 arguments, got 1"},
        ErrorCase{"too many", [](R& r, auto&, auto&) { r.call("Sum3", {1, 2.0, 3, 4}); },
                  "Sum3 takes 3 arguments, got 4"},
        ErrorCase{"String for Integer", [](R& r, auto& w, auto&) { r.invoke(w, "Add", {1, "two"}); },
                  "Widget.Add: argument 2 (b) expects Integer, got String \"two\""},
        ErrorCase{"Double for Integer", [](R& r, auto& w, auto&) { r.invoke(w, "Add", {1.0, 2}); },
                  "argument 1 (a) expects Integer, got Double 1"},
        ErrorCase{"Integer for Boolean", [](R& r, auto& w, auto&) { r.invoke(w, "Negate", {1}); },
                  "Widget.Negate: argument 1 (value) expects Boolean, got Integer 1"},
        ErrorCase{"Integer for String", [](R& r, auto& w, auto&) { r.invoke(w, "Length", {5}); },
                  "argument 1 (text) expects String, got Integer 5"},
        ErrorCase{"object of another class", [](R& r, auto& w, auto& f) { r.invoke(w, "PartnerCount", {f}); },
                  "argument 1 (other) expects Widget (or a subclass), got Object FolderItem"},
        ErrorCase{"ByRef slot of a wrong type", [](R& r, auto& w, auto&) { r.invoke(w, "Swap", {5, "x"}); },
                  "Widget.Swap: argument 1 (text) expects String"},
        ErrorCase{"sixth argument", [](R& r, auto& w, auto&) { r.invoke(w, "Mix", {1, 2.0, true, "s", w, "e"}); },
                  "argument 6 (e) expects Double"},
        ErrorCase{"read-only property", [](R& r, auto& w, auto&) { r.set(w, "Serial", 1); },
                  "Widget.Serial is read-only"},
        ErrorCase{"property of a wrong type", [](R& r, auto& w, auto&) { r.set(w, "Count", "x"); },
                  "Widget.Count expects Integer, got String \"x\""},
        ErrorCase{"data field of a wrong type", [](R& r, auto& w, auto&) { r.set(w, "Stored", 1.5); },
                  "Widget.Stored expects Integer"},
        ErrorCase{"nil object", [](R& r, auto&, auto&) { r.get(Ref(), "Count"); }, "the object is nil"},
        ErrorCase{"arguments without a constructor method", [](R& r, auto&, auto&) { r.newInstance("Widget", {1}); },
                  "Widget has no method named after it"},
        ErrorCase{"a String made as an instance", [](R& r, auto&, auto&) { r.newInstance("string"); },
                  "Strings are made with Runtime::string"},
        ErrorCase{"folder item accessor on a widget", [](R& r, auto& w, auto&) { r.folderItemPath(w); },
                  "folderItemPath: expects a live FolderItem"}),
    [](const testing::TestParamInfo<ErrorCase>& info) {
      std::string name;
      for (const char* c = info.param.label; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(HostTest, ResultOfAnUndeclaredClassIsAnErrorAndIsReleased) {
  const std::string message = errorOf([&] { rt().call("NewByName", {"folderitem"}); });
  EXPECT_NE(message.find("NewByName returned a FolderItem where a Widget was declared"), std::string::npos) << message;
}

}  // namespace
