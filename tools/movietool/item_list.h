// The item list inside a movie's 'meta' user data item, where MP4 files (and QuickTime files
// written with metadata keys) keep their tags: 'meta' holds 'hdlr', for keyed lists 'keys',
// and 'ilst', whose items each hold a 'data' atom. The runtime keeps 'meta' whole as one
// user data item; this reads and rewrites the bytes of that item, so that a name set with
// `meta --set` replaces the copy there too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movietool {

struct ItemListEntry {
  // The item's four-byte type ('\xA9nam', 'cprt'), or for a keyed list the key's name
  // ("com.apple.quicktime.title").
  std::string key;
  bool keyed = false;
  bool isText = false;  // its data is UTF-8 text
  std::string text;
};

// The entries of the item list in the payload of a 'meta' item (the bytes after its size and
// type); nullopt when the payload holds no item list.
std::optional<std::vector<ItemListEntry>> ReadItemList(std::string_view meta);

// The payload with every text entry whose key is one of keys given text (as UTF-8), or
// removed when text is nullopt; changed counts the entries touched. When none matched and
// newItemType is not empty, a text item of that type is added at the end of a list that is
// not keyed (changed 1). The rest of the payload stays byte for byte.
std::string RewriteItemList(std::string_view meta, const std::vector<std::string>& keys,
                            const std::optional<std::string>& text, const std::string& newItemType, int& changed);

}  // namespace movietool
