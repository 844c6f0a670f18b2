// movietool meta: a movie's user data items, listed and changed through QTUserData.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "four_char.h"

namespace movietool {
namespace {

// A text item holds (length, region code, bytes) entries, big-endian; new texts are tagged
// with the packed language code of 'und', which readers take as UTF-8 of no particular
// language, where a region code below 0x400 would make them read Mac Roman.
constexpr std::int32_t kUndeterminedLanguage = 0x55C4;

struct Change {
  bool remove = false;
  std::string code;  // four Latin-1 bytes
  std::string text;
};

std::string CodeOf(std::uint32_t type) {
  std::string code;
  for (int shift = 24; shift >= 0; shift -= 8) code.push_back(static_cast<char>((type >> shift) & 0xFF));
  return code;
}

bool IsTextType(const std::string& code) { return static_cast<unsigned char>(code[0]) == 0xA9; }

// The region of the first text entry of a text item, when it has a whole one.
std::optional<std::int32_t> FirstTextRegion(const std::string& item) {
  if (item.size() < 4) return std::nullopt;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(item[i]); };
  const std::size_t length = at(0) << 8 | at(1);
  if (length > item.size() - 4) return std::nullopt;
  const std::int32_t region = at(2) << 8 | at(3);
  return static_cast<std::int32_t>(static_cast<std::int16_t>(region));
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

std::vector<Change> ParseChanges(const ParsedArguments& arguments) {
  std::vector<Change> changes;
  for (const auto& [option, value] : arguments.ordered()) {
    if (option != "set" && option != "remove") continue;
    Change change;
    change.remove = option == "remove";
    std::string type = value;
    if (!change.remove) {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos) throw UsageError("movietool meta: --set needs TYPE=TEXT, got '" + value + "'");
      type = value.substr(0, equals);
      change.text = value.substr(equals + 1);
    }
    const std::optional<std::string> code = ParseFourChar(type);
    if (!code) {
      throw UsageError("movietool meta: '" + type + "' is not a user data type: a type is four characters, such as "
                       "©nam or name");
    }
    change.code = *code;
    changes.push_back(std::move(change));
  }
  return changes;
}

class UserDataItems {
 public:
  UserDataItems(Context& context, const orva::Ref& movie)
      : context_(context), items_(context.runtime.get(movie, "UserData").asObject()) {
    if (!items_) throw Failure("the movie's user data cannot be read");
  }

  std::int32_t count(const std::string& code) {
    return context_.runtime.invoke(items_, "UserDataCount", {code}).asInteger();
  }
  std::optional<std::string> bytes(const std::string& code, std::int32_t index) {
    std::vector<orva::Value> args{code, index, orva::Value()};
    if (!context_.runtime.invoke(items_, "GetUserData", args).asBoolean()) return std::nullopt;
    return args[2].isNil() ? std::string() : args[2].asString();
  }
  std::optional<std::string> text(const std::string& code, std::int32_t index, std::int32_t region) {
    std::vector<orva::Value> args{code, index, orva::Value(), region};
    if (!context_.runtime.invoke(items_, "GetUserDataText", args).asBoolean()) return std::nullopt;
    return args[2].isNil() ? std::string() : args[2].asString();
  }
  void removeAll(const std::string& code) {
    for (std::int32_t left = count(code); left > 0; --left) context_.runtime.invoke(items_, "RemoveUserData", {code, 1});
  }
  void add(const std::string& code, const std::string& value) {
    context_.runtime.invoke(items_, "AddUserData", {code, value});
  }
  void setText(const std::string& code, const std::string& value, std::int32_t region) {
    context_.runtime.invoke(items_, "SetUserDataText", {code, 1, value, region});
  }

 private:
  Context& context_;
  orva::Ref items_;
};

void List(Context& context, const orva::Ref& movie) {
  UserDataItems items(context, movie);
  std::printf("TYPE\tINDEX\tSIZE\tTEXT\n");
  for (const orva::UserDataTypeCount& entry : context.runtime.userDataTypes(movie)) {
    const std::string code = CodeOf(entry.type);
    const std::int32_t count = items.count(code);
    for (std::int32_t index = 1; index <= count; ++index) {
      const std::optional<std::string> raw = items.bytes(code, index);
      if (!raw) continue;
      std::optional<std::string> shown;
      if (IsTextType(code)) {
        if (std::optional<std::int32_t> region = FirstTextRegion(*raw)) shown = items.text(code, index, *region);
      } else if (!raw->empty() && LooksLikeText(*raw)) {
        shown = raw;
      }
      std::printf("%s\t%d\t%zu\t%s\n", DisplayFourChar(entry.type).c_str(), index, raw->size(),
                  shown ? Escaped(*shown).c_str() : "");
    }
  }
}

void Apply(Context& context, const orva::Ref& movie, const std::vector<Change>& changes) {
  UserDataItems items(context, movie);
  for (const Change& change : changes) {
    std::int32_t region = kUndeterminedLanguage;
    if (!change.remove && IsTextType(change.code)) {
      // A replaced text keeps the language its item had.
      if (std::optional<std::string> old = items.bytes(change.code, 1))
        region = FirstTextRegion(*old).value_or(kUndeterminedLanguage);
    }
    items.removeAll(change.code);
    if (change.remove) continue;
    if (IsTextType(change.code)) {
      items.setText(change.code, change.text, region);
    } else {
      items.add(change.code, change.text);
    }
    if (items.count(change.code) != 1) {
      throw Failure("the item " + DisplayFourChar(FourCharValue(change.code)) + " could not be set");
    }
  }
}

}  // namespace

int RunMeta(Context& context, const ParsedArguments& arguments) {
  const std::vector<Change> changes = ParseChanges(arguments);
  if (changes.empty() && !arguments.has("output") && !arguments.has("in-place")) {
    OpenedMovie opened(context, arguments.positionals.at(0), CopyFolderFor(arguments));
    List(context, opened.movie());
    return 0;
  }
  return RunEdit(context, arguments, "meta", EditTraits{},
                 [&](OpenedMovie& opened) { Apply(context, opened.movie(), changes); });
}

}  // namespace movietool
