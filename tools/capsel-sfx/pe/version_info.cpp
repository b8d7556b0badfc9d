// The version resource is a tree of nodes, each aligned to 4 bytes:
//
//   node           wLength (u16: the node with its children), wValueLength
//                  (u16: bytes of a binary value, UTF-16 units with the NUL of
//                  a text value), wType (u16: 0 binary, 1 text), the key in
//                  UTF-16 with its NUL, padding to 4, the value, padding to 4,
//                  the children
//   root           "VS_VERSION_INFO", value VS_FIXEDFILEINFO (52 bytes:
//                  signature 0xFEEF04BD, structure version 1.0, file and
//                  product version as two u32 each, flags mask, flags, OS,
//                  type, subtype, date); children StringFileInfo and
//                  VarFileInfo
//   StringFileInfo one table "040904B0" (US English, UTF-16) of text nodes
//   VarFileInfo    "Translation": the language and code page pairs (u16 each)
#include "tools/capsel-sfx/pe/version_info.h"
#include "tools/capsel-sfx/host/little_endian_writer.h"

#include "base/little_endian.h"
#include "base/shown_text.h"
#include "image/pe_resources.h"
#include "tools/capsel-sfx/host/tool_error.h"

namespace {

const uint32_t kFixedInfoSignature = 0xFEEF04BD;
const uint32_t kFixedInfoVersion = 0x00010000;
const uint32_t kFixedInfoSize = 52;
const uint32_t kFileFlagsMask = 0x3F;
const uint32_t kOsNtWindows32 = 0x00040004;
const uint32_t kFileTypeApp = 1;
const uint16_t kUnicodeCodePage = 1200;
// The three u16 fields wLength, wValueLength and wType that open every node.
const uint32_t kNodeHeaderSize = 6;
// Its last four hex digits, 04B0, equal kUnicodeCodePage (1200), the code page that the
// Translation value pairs with the language.
const char kStringTableKey[] = "040904B0";

std::u16string Utf16(const std::string& text) {
    std::u16string out;
    const uint8_t* p = (const uint8_t*)text.data();
    for (size_t i = 0; i < text.size();) {
        uint32_t n = Utf8SequenceLength(p + i, (uint32_t)(text.size() - i));
        if (n == 0) throw ToolError("not valid UTF-8");
        // The lead byte keeps its low 7 - n bits: C3 A9 has n = 2, so c starts as 0x03 and becomes
        // 0x03 << 6 | 0x29 = 0xE9.
        uint32_t c = n == 1 ? p[i] : p[i] & (0xFF >> (n + 1));
        for (uint32_t k = 1; k < n; k++)
            c = c << 6 | (p[i + k] & 0x3F);
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, giving 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            out += (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)c;
        }
        i += n;
    }
    return out;
}

// UTF-16 from a resource as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one is joined and ++i consumes the low unit: 0xD83D,
        // 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        // Encodes in one to four bytes by range; 0xE9, for one, becomes 0xC3 0xA9.
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Alignment is counted from the start of the node's own buffer; it holds in the whole resource
// because each child is inserted at a 4-aligned offset of its parent and the root starts at 0.
void Pad4(std::vector<uint8_t>& b) {
    while (b.size() % 4)
        b.push_back(0);
}

void PutText(std::vector<uint8_t>& b, const std::u16string& text) {
    for (char16_t c : text)
        Put16(b, c);
    Put16(b, 0);
}

// A node with its value and children; wLength leaves out the padding after
// the node's last byte.
std::vector<uint8_t> Node(const std::string& key, uint16_t type, uint16_t valueLength,
                          const std::vector<uint8_t>& value,
                          const std::vector<std::vector<uint8_t>>& children) {
    // The six header bytes are reserved as zeros and filled in last, once the node's full size is
    // known; b[5], the high byte of wType, stays 0.
    std::vector<uint8_t> b(kNodeHeaderSize, 0);
    PutText(b, Utf16(key));
    Pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    // Padding goes before each child and never after the last one, which is why wLength leaves it
    // out.
    for (const std::vector<uint8_t>& child : children) {
        Pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    // wLength is a u16, so each node is refused as soon as it outgrows 0xFFFF bytes.
    if (b.size() > 0xFFFF) throw ToolError("the version information is too large");
    // wLength is the buffer size, low byte first: for "Translation", 6 header bytes + 24 key bytes
    // = 30, padded to 32, plus the 4-byte value gives 36.
    b[0] = (uint8_t)b.size();
    b[1] = (uint8_t)(b.size() >> 8);
    b[2] = (uint8_t)valueLength;
    b[3] = (uint8_t)(valueLength >> 8);
    b[4] = (uint8_t)type;
    return b;
}

uint32_t High(const uint16_t v[4]) {
    return (uint32_t)v[0] << 16 | v[1];
}

uint32_t Low(const uint16_t v[4]) {
    return (uint32_t)v[2] << 16 | v[3];
}

// A node as read: where its value and children lie in the resource.
struct ReadNode {
    std::u16string key;
    uint16_t type = 0;
    uint32_t valueAt = 0, valueBytes = 0;
    // end is at + wLength, one past the node's last byte with no padding; childrenAt is the
    // 4-aligned offset after the value.
    uint32_t childrenAt = 0, end = 0;
};

uint32_t Align4(uint32_t v) {
    return (v + 3) & ~3u;
}

// Parses the node at `at` without reading past `limit`, the end of the enclosing node or of the
// resource; any read that would leave these bounds throws instead.
ReadNode ParseNode(const std::vector<uint8_t>& r, uint32_t at, uint32_t limit) {
    const char* damaged = "the version information is damaged";
    // Testing at > limit first keeps limit - at from wrapping.
    if (at > limit || limit - at < kNodeHeaderSize) throw ToolError(damaged);
    ReadNode n;
    uint32_t length = Le16(&r[at]);
    uint32_t valueLength = Le16(&r[at + 2]);
    n.type = Le16(&r[at + 4]);
    // wLength must cover its own header and stay within the parent, and wType must be 0 or 1.
    if (length < kNodeHeaderSize || length > limit - at || n.type > 1) throw ToolError(damaged);
    n.end = at + length;
    uint32_t p = at + kNodeHeaderSize;
    for (;;) {
        if (n.end - p < 2) throw ToolError(damaged);
        char16_t c = (char16_t)Le16(&r[p]);
        p += 2;
        if (c == 0) break;
        n.key += c;
    }
    n.valueAt = Align4(p);
    // A text value counts UTF-16 units, so its byte size is twice wValueLength.
    n.valueBytes = n.type == 1 ? 2 * valueLength : valueLength;
    // A value that does not fit is tolerated only when it is empty, as in a node ending right
    // after its key with no padding; valueAt then moves to end, so childrenAt lies at or past end
    // and no children are parsed.
    if (n.valueAt > n.end || n.end - n.valueAt < n.valueBytes) {
        if (valueLength != 0) throw ToolError(damaged);
        n.valueAt = n.end;
    }
    n.childrenAt = Align4(n.valueAt + n.valueBytes);
    return n;
}

std::vector<ReadNode> Children(const std::vector<uint8_t>& r, const ReadNode& parent) {
    std::vector<ReadNode> children;
    // The next child starts at the 4-aligned end of the previous one because wLength excludes
    // padding; each wLength is at least 6, so the loop always advances.
    for (uint32_t at = parent.childrenAt; at < parent.end;) {
        ReadNode child = ParseNode(r, at, parent.end);
        children.push_back(child);
        at = Align4(child.end);
    }
    return children;
}

} // namespace

void ParseVersionNumber(const std::string& text, uint16_t version[4]) {
    const std::string problem =
        "--file-version takes four numbers from 0 to 65535 joined by dots, such as 1.2.0.7";
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        // The first three parts run to the next dot and the fourth to the end, so "1.2.3" fails
        // for want of a third dot and "1.2.3.4.5" fails because its fourth part "4.5" holds a dot.
        size_t end = i < 3 ? text.find('.', at) : text.size();
        // An empty part or one over five characters is refused, which keeps stoul from
        // overflowing; "00001" is still taken as 1.
        if (end == std::string::npos || end == at || end - at > 5) throw ToolError(problem);
        std::string part = text.substr(at, end - at);
        // Only digits pass, so the leading spaces or sign that stoul would accept are refused.
        if (part.find_first_not_of("0123456789") != std::string::npos) throw ToolError(problem);
        unsigned long v = std::stoul(part);
        if (v > 0xFFFF) throw ToolError(problem);
        version[i] = (uint16_t)v;
        at = end + 1;
    }
}

void CheckVersionText(const std::string& option, const std::string& text) {
    // ReadVersionResource stops a text value at its first NUL, so text after a NUL would not read
    // back.
    if (text.find('\0') != std::string::npos)
        throw ToolError(option + " text must not contain a NUL byte");
    std::u16string units;
    try {
        units = Utf16(text);
    } catch (const ToolError&) {
        throw ToolError(option + " text is not valid UTF-8");
    }
    // The limit counts UTF-16 units, so a character above U+FFFF counts as two.
    if (units.size() > kVersionStringLimit)
        throw ToolError(option + " text has " + std::to_string(units.size()) +
                        " UTF-16 units; the version information holds at most " +
                        std::to_string(kVersionStringLimit));
}

std::vector<uint8_t> MakeVersionResource(const VersionInfo& info) {
    std::vector<uint8_t> fixed;
    // Thirteen u32 values make the 52 bytes of kFixedInfoSize; flags, subtype and date are written
    // as 0.
    for (uint32_t v : {kFixedInfoSignature, kFixedInfoVersion, High(info.fileVersion),
                       Low(info.fileVersion), High(info.productVersion), Low(info.productVersion),
                       kFileFlagsMask, 0u, kOsNtWindows32, kFileTypeApp, 0u, 0u, 0u})
        Put32(fixed, v);
    std::vector<std::vector<uint8_t>> strings;
    for (const auto& [key, text] : info.strings) {
        std::vector<uint8_t> value;
        std::u16string units = Utf16(text);
        PutText(value, units);
        // Each string becomes a text node, in the order of info.strings, whose wValueLength counts
        // its units plus the NUL.
        strings.push_back(Node(key, 1, (uint16_t)(units.size() + 1), value, {}));
    }
    std::vector<uint8_t> translation;
    Put16(translation, kResourceLanguage);
    Put16(translation, kUnicodeCodePage);
    // The table and both groups carry no value, so their wValueLength is 0.
    std::vector<uint8_t> table = Node(kStringTableKey, 1, 0, {}, strings);
    std::vector<uint8_t> stringInfo = Node("StringFileInfo", 1, 0, {}, {table});
    std::vector<uint8_t> var = Node("Translation", 0, 4, translation, {});
    std::vector<uint8_t> varInfo = Node("VarFileInfo", 1, 0, {}, {var});
    return Node("VS_VERSION_INFO", 0, kFixedInfoSize, fixed, {stringInfo, varInfo});
}

VersionInfo ReadVersionResource(const std::vector<uint8_t>& r) {
    // No u16 wLength could describe a larger resource, and the check also lets its size fit the
    // u32 bounds ParseNode works with.
    if (r.size() > 0xFFFF) throw ToolError("the version information is damaged");
    ReadNode root = ParseNode(r, 0, (uint32_t)r.size());
    // Requiring valueBytes of 52 means ParseNode found the whole fixed information inside the
    // root, so the reads below stay inside the resource.
    if (root.key != u"VS_VERSION_INFO" || root.valueBytes != kFixedInfoSize ||
        Le32(&r[root.valueAt]) != kFixedInfoSignature)
        throw ToolError("the version information is damaged: no fixed file information");
    VersionInfo info;
    const uint8_t* fixed = &r[root.valueAt];
    for (int half = 0; half < 2; half++) {
        uint16_t* v = half ? info.productVersion : info.fileVersion;
        // After the signature and structure version come the file version's high and low u32 at
        // offsets 8 and 12, then the product version's at 16 and 20.
        uint32_t high = Le32(fixed + 8 + 8 * half), low = Le32(fixed + 12 + 8 * half);
        v[0] = (uint16_t)(high >> 16);
        v[1] = (uint16_t)high;
        v[2] = (uint16_t)(low >> 16);
        v[3] = (uint16_t)low;
    }
    // Only StringFileInfo groups are read; the strings of every table in them are appended,
    // whatever the table's key.
    for (const ReadNode& group : Children(r, root)) {
        if (group.key != u"StringFileInfo") continue;
        for (const ReadNode& table : Children(r, group))
            for (const ReadNode& s : Children(r, table)) {
                std::u16string text;
                // Only whole units are read, up to the first NUL; an odd last byte is ignored.
                for (uint32_t i = 0; i + 1 < s.valueBytes; i += 2) {
                    char16_t c = (char16_t)Le16(&r[s.valueAt + i]);
                    if (c == 0) break;
                    text += c;
                }
                // A lone surrogate in a key or text reads back as U+FFFD instead of failing.
                info.strings.emplace_back(Utf8(s.key), Utf8(text));
            }
    }
    return info;
}
