/*
 * Reads and rewrites tags by walking nested atoms, each a big-endian size and a four-byte type
 * followed by its body. Both public functions first find the item list and any key names among the
 * children of 'meta', then split the list into items and each item into parts. Offsets count from
 * the start of the view that was split, so a body must be cut from that same view. Rewriting
 * builds a new list and copies the other children around it; a payload that cannot be parsed comes
 * back unchanged.
 */
#include "item_list.h"

#include <cstdint>
#include <utility>

namespace movietool {
namespace {

// Big-endian. Callers make sure that four bytes exist from at, since indexing a string_view checks
// nothing; the unsigned char casts keep bytes from 0x80 up from sign-extending into the higher
// ones.
std::uint32_t Read32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void Append32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

struct Atom {
  std::size_t start = 0;   // of its header
  std::size_t header = 8;  // 8, or 16 with a 64-bit size
  std::size_t size = 0;    // header included
  std::string type;
  std::string_view body(std::string_view bytes) const { return bytes.substr(start + header, size - header); }
};

// The atoms one after another in bytes; nullopt when one runs past the end.
std::optional<std::vector<Atom>> Children(std::string_view bytes) {
  std::vector<Atom> atoms;
  for (std::size_t at = 0; at < bytes.size();) {
    // Fewer than 8 bytes left cannot hold a header, so trailing scraps make the whole sequence
    // unreadable; empty input gives an empty list.
    if (bytes.size() - at < 8) return std::nullopt;
    Atom atom;
    atom.start = at;
    atom.size = Read32(bytes, at);
    atom.type = std::string(bytes.substr(at + 4, 4));
    // Size 1 announces a 64-bit size after the type. It is compared with the bytes left before it
    // is narrowed, because a 32-bit size_t would drop the upper half and could make a huge size
    // look small.
    if (atom.size == 1) {
      if (bytes.size() - at < 16) return std::nullopt;
      atom.header = 16;
      const std::uint64_t large = static_cast<std::uint64_t>(Read32(bytes, at + 8)) << 32 | Read32(bytes, at + 12);
      if (large > bytes.size() - at) return std::nullopt;
      atom.size = static_cast<std::size_t>(large);
    } else if (atom.size == 0) {
      atom.size = bytes.size() - at;  // to the end
    }
    // Also keeps the loop moving by at least 8 bytes a round and size - header in body() from
    // wrapping below zero.
    if (atom.size < atom.header || atom.size > bytes.size() - at) return std::nullopt;
    atoms.push_back(atom);
    at += atom.size;
  }
  return atoms;
}

// Where the children of the 'meta' payload begin: MP4's 'meta' is a full atom (version and
// flags first), QuickTime's is not; what follows tells which.
std::size_t ChildrenStart(std::string_view meta) {
  // A full atom starts 00 00 00 00, then the first child's size and type, so bytes 4 to 7 are a
  // size. Without version and flags, bytes 4 to 7 are already the type 'hdlr' and the children
  // start at 0.
  if (meta.size() >= 12 && meta.substr(4, 4) != "hdlr" && Read32(meta, 0) == 0) return 4;
  return 0;
}

// list() may be called only once itemList is set; LayoutOf returns no layout without it.
struct Layout {
  std::size_t childrenStart = 0;
  std::vector<Atom> children;  // offsets from childrenStart
  std::vector<std::string> keyNames;  // 'keys', in order (index 1 first)
  std::size_t itemList = SIZE_MAX;  // index in children
  const Atom& list() const { return children[itemList]; }
};

std::optional<Layout> LayoutOf(std::string_view meta) {
  Layout layout;
  layout.childrenStart = ChildrenStart(meta);
  const std::string_view inner = meta.substr(layout.childrenStart);
  std::optional<std::vector<Atom>> children = Children(inner);
  if (!children) return std::nullopt;
  layout.children = std::move(*children);
  for (std::size_t i = 0; i < layout.children.size(); ++i) {
    const Atom& atom = layout.children[i];
    // With several 'ilst' children the last one counts.
    if (atom.type == "ilst") layout.itemList = i;
    if (atom.type != "keys") continue;
    const std::string_view body = atom.body(inner);
    // The key atoms follow 4 bytes of version and flags and a 4-byte entry count. The count is not
    // consulted: the names are as many as the atoms found.
    if (body.size() < 8) return std::nullopt;
    std::optional<std::vector<Atom>> keys = Children(body.substr(8));
    if (!keys) return std::nullopt;
    for (const Atom& key : *keys) layout.keyNames.emplace_back(key.body(body.substr(8)));
  }
  if (layout.itemList == SIZE_MAX) return std::nullopt;
  return layout;
}

// An item's key: its type, or the name of the key its type numbers.
std::optional<std::pair<std::string, bool>> KeyOf(const Layout& layout, const Atom& item) {
  // In a keyed list the type is a number counted from 1: bytes 00 00 00 02 name keyNames[1]. A
  // number outside the names falls back to the raw type. There is a result in either case, so
  // callers use it without a check.
  if (!layout.keyNames.empty()) {
    const std::uint32_t index = Read32(item.type, 0);
    if (index >= 1 && index <= layout.keyNames.size()) return std::make_pair(layout.keyNames[index - 1], true);
  }
  return std::make_pair(item.type, false);
}

// The 'data' atom of an item, with its type indicator: 1 is UTF-8 text.
const Atom* DataOf(const std::vector<Atom>& parts) {
  // The 8 bytes asked for beyond the header are the type indicator and the locale, which callers
  // read unchecked. The pointer leads into parts and lasts only as long as that vector.
  for (const Atom& part : parts)
    if (part.type == "data" && part.size >= part.header + 8) return &part;
  return nullptr;
}

}  // namespace

std::optional<std::vector<ItemListEntry>> ReadItemList(std::string_view meta) {
  const std::optional<Layout> layout = LayoutOf(meta);
  if (!layout) return std::nullopt;
  const std::string_view inner = meta.substr(layout->childrenStart);
  const std::string_view list = layout->list().body(inner);
  const std::optional<std::vector<Atom>> items = Children(list);
  if (!items) return std::nullopt;
  std::vector<ItemListEntry> entries;
  for (const Atom& item : *items) {
    ItemListEntry entry;
    const auto key = KeyOf(*layout, item);
    entry.key = key->first;
    entry.keyed = key->second;
    const std::string_view body = item.body(list);
    // An item whose parts do not parse, or that has no usable 'data', still gets an entry, with
    // isText false and text empty.
    if (const std::optional<std::vector<Atom>> parts = Children(body)) {
      if (const Atom* data = DataOf(*parts)) {
        const std::string_view payload = data->body(body);
        entry.isText = Read32(payload, 0) == 1;
        if (entry.isText) entry.text = std::string(payload.substr(8));
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string RewriteItemList(std::string_view meta, const std::vector<std::string>& keys,
                            const std::optional<std::string>& text, const std::string& newItemType, int& changed) {
  // Set before the early returns, so an unreadable payload reports 0 along with its unchanged
  // bytes.
  changed = 0;
  const std::optional<Layout> layout = LayoutOf(meta);
  if (!layout) return std::string(meta);
  const std::string_view inner = meta.substr(layout->childrenStart);
  const std::string_view list = layout->list().body(inner);
  const std::optional<std::vector<Atom>> items = Children(list);
  if (!items) return std::string(meta);
  std::string newList;
  for (const Atom& item : *items) {
    const std::string_view whole = list.substr(item.start, item.size);
    const std::string_view body = item.body(list);
    const std::optional<std::vector<Atom>> parts = Children(body);
    const Atom* data = parts ? DataOf(*parts) : nullptr;
    const auto key = KeyOf(*layout, item);
    bool matches = false;
    for (const std::string& wanted : keys) matches = matches || key->first == wanted;
    // Only UTF-8 text is touched: an item with a wanted key but other data, such as a picture, is
    // copied whole. The test for data must come before the read through it.
    if (!matches || !data || Read32(data->body(body), 0) != 1) {
      newList.append(whole);
      continue;
    }
    ++changed;
    // Without text the item is left out of the new list, which removes it; it has been counted
    // already.
    if (!text) continue;
    // The item again, its 'data' atom holding the new text with the old locale.
    std::string newBody;
    for (const Atom& part : *parts) {
      // Compared by address, so just the 'data' atom that DataOf chose is replaced and the item's
      // other parts keep their bytes and order.
      if (&part != data) {
        newBody.append(body.substr(part.start, part.size));
        continue;
      }
      const std::string_view old = part.body(body);
      // Header, then type indicator and locale, then text: "Home" makes 8 + 8 + 4 = 20, and an
      // item holding nothing else becomes 28 below.
      Append32(newBody, static_cast<std::uint32_t>(8 + 8 + text->size()));
      newBody.append("data");
      newBody.append(old.substr(0, 8));
      newBody.append(*text);
    }
    Append32(newList, static_cast<std::uint32_t>(8 + newBody.size()));
    newList.append(item.type);
    newList.append(newBody);
  }
  // A keyed list gets no new item, since its type would have to number an entry in 'keys', which
  // is copied as it stands.
  if (changed == 0 && text && newItemType.size() == 4 && layout->keyNames.empty()) {
    Append32(newList, static_cast<std::uint32_t>(8 + 16 + text->size()));
    newList.append(newItemType);
    Append32(newList, static_cast<std::uint32_t>(16 + text->size()));
    newList.append("data");
    Append32(newList, 1);  // UTF-8
    Append32(newList, 0);  // no particular locale
    newList.append(*text);
    changed = 1;
  }
  // The version and flags, if there are any, go first. Only the list gets a new size here; the
  // size of 'meta' itself lies outside this payload.
  std::string out(meta.substr(0, layout->childrenStart));
  for (const Atom& child : layout->children) {
    if (&child != &layout->list()) {
      out.append(inner.substr(child.start, child.size));
      continue;
    }
    Append32(out, static_cast<std::uint32_t>(8 + newList.size()));
    out.append("ilst");
    out.append(newList);
  }
  return out;
}

}  // namespace movietool
