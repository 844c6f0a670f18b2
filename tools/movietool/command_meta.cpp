// movietool meta: a movie's user data items, listed and changed through QTUserData.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "four_char.h"
#include "item_list.h"
#include "json_writer.h"

namespace movietool {
namespace {

// A text item holds (length, region code, bytes) entries, big-endian; new texts are tagged
// with the packed language code of 'und', which readers take as UTF-8 of no particular
// language, where a region code below 0x400 would make them read Mac Roman.
constexpr std::int32_t kUndeterminedLanguage = 0x55C4;


// The names people give metadata, and the QuickTime text item each is kept in, as readers
// (ffprobe's tags, mediainfo) take them.
struct NamedType {
  const char* name;
  const char* code;      // the QuickTime text item, UTF-8 with '©' standing for the byte 0xA9
  const char* itemType;  // in an MP4 item list
  const char* otherItemType;  // another type readers take for the same, "" for none
  const char* key;       // in a keyed item list ('mdta')
};
constexpr NamedType kNamedTypes[] = {
    {"title", "\xC2\xA9nam", "\xA9nam", "", "com.apple.quicktime.title"},
    {"artist", "\xC2\xA9" "ART", "\xA9" "ART", "", "com.apple.quicktime.artist"},
    {"album", "\xC2\xA9" "alb", "\xA9" "alb", "", "com.apple.quicktime.album"},
    {"comment", "\xC2\xA9" "cmt", "\xA9" "cmt", "", "com.apple.quicktime.comment"},
    {"description", "\xC2\xA9" "des", "desc", "\xA9" "des", "com.apple.quicktime.description"},
    {"copyright", "\xC2\xA9" "cpy", "cprt", "\xA9" "cpy", "com.apple.quicktime.copyright"},
    {"date", "\xC2\xA9" "day", "\xA9" "day", "", "com.apple.quicktime.creationdate"},
    {"year", "\xC2\xA9" "day", "\xA9" "day", "", "com.apple.quicktime.creationdate"},
    {"genre", "\xC2\xA9" "gen", "\xA9" "gen", "", "com.apple.quicktime.genre"},
    {"composer", "\xC2\xA9wrt", "\xA9wrt", "", "com.apple.quicktime.composer"},
    {"encoder", "\xC2\xA9swr", "\xA9too", "\xA9swr", "com.apple.quicktime.software"},
    {"keywords", "\xC2\xA9key", "keyw", "", "com.apple.quicktime.keywords"},
};

const NamedType* NamedTypeFor(const std::string& name) {
  for (const NamedType& named : kNamedTypes)
    if (name == named.name) return &named;
  return nullptr;
}

// The type a name stands for; nullopt for anything that is no name (a four-char type).
std::optional<std::string> TypeOfName(const std::string& name) {
  if (const NamedType* named = NamedTypeFor(name)) return ParseFourChar(named->code);
  return std::nullopt;
}

// The name of a user data type or item list key for listings (the first name of one);
// "" for none.
std::string NameOfType(const std::string& code) {
  for (const NamedType& named : kNamedTypes)
    if (ParseFourChar(named.code) == code) return named.name;
  return "";
}

std::string NameOfItem(const ItemListEntry& entry) {
  for (const NamedType& named : kNamedTypes) {
    // Keys are the reverse-DNS names, or bare names as ffmpeg writes them ("title").
    if (entry.keyed ? entry.key == named.key || entry.key == named.name
                    : (entry.key == named.itemType || entry.key == named.otherItemType))
      return named.name;
  }
  return "";
}

struct Change {
  bool remove = false;
  std::string code;  // four Latin-1 bytes
  std::string text;
  const NamedType* named = nullptr;  // set by name: the item list's copies change too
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
    // Names come first: "date" means the date, not a user data item of type 'date'.
    change.named = NamedTypeFor(type);
    std::optional<std::string> code = TypeOfName(type);
    if (!code) code = ParseFourChar(type);
    if (!code) {
      throw UsageError("movietool meta: '" + type + "' is not a user data type: give a name (title, artist, album, "
                       "comment, description, copyright, date, year, genre, composer, encoder, keywords) or four "
                       "characters, such as ©nam or name");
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

void List(Context& context, const orva::Ref& movie, bool asJson) {
  UserDataItems items(context, movie);
  JsonWriter json;
  json.beginArray();
  if (!asJson) std::printf("NAME\tTYPE\tINDEX\tSIZE\tTEXT\n");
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
      const std::string name = NameOfType(code);
      if (asJson) {
        json.beginObject();
        json.key("name");
        if (name.empty()) {
          json.null();
        } else {
          json.string(name);
        }
        json.key("type");
        json.string(DisplayFourChar(entry.type));
        json.key("index");
        json.integer(index);
        json.key("size");
        json.integer(static_cast<long long>(raw->size()));
        json.key("text");
        if (shown) {
          json.string(*shown);
        } else {
          json.null();
        }
        json.end();
        continue;
      }
      std::printf("%s\t%s\t%d\t%zu\t%s\n", name.empty() ? "-" : name.c_str(), DisplayFourChar(entry.type).c_str(),
                  index, raw->size(), shown ? Escaped(*shown).c_str() : "");
    }
  }
  // The tags inside an item list, which user data holds as one 'meta' item, by name.
  if (const std::optional<std::string> meta = items.bytes("meta", 1)) {
    if (const std::optional<std::vector<ItemListEntry>> entries = ReadItemList(*meta)) {
      std::int32_t index = 0;
      for (const ItemListEntry& entry : *entries) {
        ++index;
        const std::string name = NameOfItem(entry);
        const std::string key = entry.keyed ? entry.key : DisplayFourChar(FourCharValue(entry.key));
        if (asJson) {
          json.beginObject();
          json.key("name");
          if (name.empty()) {
            json.null();
          } else {
            json.string(name);
          }
          json.key("itemList");
          json.string(key);
          json.key("index");
          json.integer(index);
          json.key("text");
          if (entry.isText && LooksLikeText(entry.text)) {
            json.string(entry.text);
          } else {
            json.null();
          }
          json.end();
          continue;
        }
        std::printf("%s\tmeta/ilst/%s\t%d\t%zu\t%s\n", name.empty() ? "-" : name.c_str(), key.c_str(), index,
                    entry.text.size(), entry.isText && LooksLikeText(entry.text) ? Escaped(entry.text).c_str() : "");
      }
    }
  }
  json.end();
  if (asJson) std::printf("%s\n", json.text().c_str());
}

// A named change reaches the copies in the item list too: each replaced (or removed), or a
// new item when the list has none of it, so that every reader finds the same text.
// Returns whether the item list took the change.
bool ApplyToItemList(UserDataItems& items, const Change& change) {
  const std::optional<std::string> meta = items.bytes("meta", 1);
  if (!meta || !ReadItemList(*meta)) return false;
  std::vector<std::string> keys = {change.named->itemType, change.named->key, change.named->name};
  if (change.named->otherItemType[0] != '\0') keys.push_back(change.named->otherItemType);
  int changed = 0;
  const std::string rewritten =
      RewriteItemList(*meta, keys, change.remove ? std::nullopt : std::optional<std::string>(change.text),
                      change.named->itemType, changed);
  if (changed == 0) return false;
  if (items.count("meta") != 1) throw Failure("the movie has more than one 'meta' item; its item list stays as it is");
  items.removeAll("meta");
  items.add("meta", rewritten);
  if (items.bytes("meta", 1) != rewritten) throw Failure("the item list could not be rewritten");
  return true;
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
    const bool hadItem = items.count(change.code) > 0;
    const bool inItemList = change.named && ApplyToItemList(items, change);
    items.removeAll(change.code);
    if (change.remove) continue;
    // Where an item list holds the tag, the QuickTime item is written only to replace one
    // that was there: MP4 files keep their tags in the list.
    if (inItemList && !hadItem) continue;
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
    List(context, opened.movie(), arguments.has("json"));
    return 0;
  }
  return RunEdit(context, arguments, "meta", EditTraits{},
                 [&](OpenedMovie& opened) { Apply(context, opened.movie(), changes); });
}

}  // namespace movietool
