#include "tools/pack-resources/dialog_template.h"

#include <stdexcept>
#include <string>
#include <strings.h>

namespace {

// Format notes. A template is a header followed by one item per control:
//   header: style, extended style (DWORDs); item count, x, y, cx, cy (WORDs);
//           menu, class, title; with DS_SETFONT then point size (WORD) and
//           font name
//   item:   on a DWORD boundary; style, extended style (DWORDs); x, y, cx,
//           cy, id (WORDs); class, title; size of the creation data (WORD)
// Menu, class and title are either one 0x0000 word (none), 0xFFFF and a word
// (an ordinal), or a NUL-terminated UTF-16 string. The template ends with 8
// zero bytes behind the last item. The predefined control
// classes have ordinals; any other class goes by name.
struct PredefinedClass {
    const char* name;
    uint16_t ordinal;
};
const PredefinedClass kPredefinedClasses[] = {
    {"button", 0x80},  {"edit", 0x81},      {"static", 0x82},
    {"listbox", 0x83}, {"scrollbar", 0x84}, {"combobox", 0x85},
};

class TemplateWriter {
  public:
    void Word(uint16_t w) {
        bytes_.push_back((uint8_t)w);
        bytes_.push_back((uint8_t)(w >> 8));
    }
    void Dword(uint32_t d) {
        Word((uint16_t)d);
        Word((uint16_t)(d >> 16));
    }
    void String(const char* text) {
        for (const char* p = text; *p; p++) {
            if ((unsigned char)*p >= 0x80)
                throw std::runtime_error(std::string("not ASCII: \"") + text + "\"");
            Word((unsigned char)*p);
        }
        Word(0);
    }
    void AlignToDword() {
        while (bytes_.size() % 4)
            bytes_.push_back(0);
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

void WriteClass(TemplateWriter& out, const char* className) {
    for (const PredefinedClass& c : kPredefinedClasses) {
        if (!strcasecmp(c.name, className)) {
            out.Word(0xFFFF);
            out.Word(c.ordinal);
            return;
        }
    }
    out.String(className);
}

} // namespace

std::vector<uint8_t> EncodeDialogTemplate(const DialogSource& dialog) {
    const uint32_t kSetFont = 0x40; // DS_SETFONT: the header carries a font
    if (!(dialog.style & kSetFont))
        throw std::runtime_error("a dialog without DS_SETFONT has no font to carry");
    TemplateWriter out;
    out.Dword(dialog.style);
    out.Dword(0); // extended style
    out.Word(dialog.controlCount);
    out.Word((uint16_t)dialog.x);
    out.Word((uint16_t)dialog.y);
    out.Word((uint16_t)dialog.cx);
    out.Word((uint16_t)dialog.cy);
    out.Word(0); // no menu
    out.Word(0); // the default dialog class
    out.String(dialog.title);
    out.Word(dialog.pointSize);
    out.String(dialog.fontName);
    for (unsigned i = 0; i < dialog.controlCount; i++) {
        const DialogControl& c = dialog.controls[i];
        out.AlignToDword();
        out.Dword(c.style);
        out.Dword(0); // extended style
        out.Word((uint16_t)c.x);
        out.Word((uint16_t)c.y);
        out.Word((uint16_t)c.cx);
        out.Word((uint16_t)c.cy);
        out.Word(c.id);
        WriteClass(out, c.className);
        out.String(c.text);
        out.Word(0); // no creation data
    }
    // The stub's block layout counts 8 zero bytes behind the last item as part
    // of the template.
    std::vector<uint8_t>& bytes = out.Bytes();
    bytes.resize(bytes.size() + 8, 0);
    return bytes;
}
