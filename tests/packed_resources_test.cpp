// The packed interface resources: the texts as they come out of the string
// table, both dialog templates parsed back field by field and compared with
// the table they are packed from, the facts the dialogs keep whatever that
// table says, the guard bytes at the end of the block, and the code-page
// conversion of the text area alone.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/abort.h"
#include "image/interface_resources.h"
#include "image/packed_resources.h"
#include "image/string_table.h"
#include "platform/platform.h"
#include "tests/support/engine_harness.h"
#include "tests/support/zlib_streams.h"
#include "ui/dialog_ids.h"

namespace {

// ---------------------------------------------------------------------------
// What the dialogs must be whatever their source table says: the facts the
// rest of the system relies on, written down apart from the table, so that a
// wrong table shows here and not only on the screen.

// Window and control style bits.
const uint32_t WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
               WS_CAPTION = 0x00C00000, WS_SYSMENU = 0x00080000;
const uint32_t DS_MODALFRAME = 0x80, DS_SETFONT = 0x40, DS_3DLOOK = 0x04;
const uint32_t kButtonTypeMask = 0x0F, BS_DEFPUSHBUTTON = 0x01, BS_AUTOCHECKBOX = 0x03;
const uint32_t ES_PASSWORD = 0x20, ES_AUTOHSCROLL = 0x80;
const uint16_t IDOK = 1, IDCANCEL = 2;

// Both dialogs: a visible modal popup with a caption, a system menu and the
// font the header carries.
const uint32_t kWantDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;

// The sizes of the two templates in the packed layout, each with the 8 zero
// bytes behind its last control.
const size_t kMainTemplateSize = 650;
const size_t kPasswordTemplateSize = 414;

// The id the password prompt reads the typed password from.
const uint16_t kPasswordEditId = 402;

// ---------------------------------------------------------------------------
// A reader for in-memory dialog templates (DLGTEMPLATE with DS_SETFONT).

struct ParsedControl {
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    bool classIsOrdinal = false;
    std::string className; // an ordinal's predefined name
    std::string text;
    uint16_t creationDataSize = 0;
};

struct ParsedDialog {
    uint32_t style = 0, exStyle = 0;
    uint16_t count = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t menu = 0, windowClass = 0;
    std::string title;
    uint16_t pointSize = 0;
    std::string fontName;
    std::vector<ParsedControl> controls;
    size_t end = 0; // the offset just past the last control
};

class TemplateReader {
  public:
    TemplateReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    bool ok() const { return ok_; }
    size_t at() const { return at_; }

    uint16_t Word() {
        if (at_ + 2 > size_) {
            ok_ = false;
            return 0;
        }
        uint16_t w = (uint16_t)(bytes_[at_] | bytes_[at_ + 1] << 8);
        at_ += 2;
        return w;
    }
    uint32_t Dword() {
        uint32_t low = Word();
        return low | (uint32_t)Word() << 16;
    }
    // A NUL-terminated UTF-16 string; anything beyond ASCII shows as '?'.
    std::string String() {
        std::string s;
        for (uint16_t c = Word(); ok_ && c; c = Word())
            s.push_back(c < 0x80 ? (char)c : '?');
        return s;
    }
    void AlignToDword() { at_ = (at_ + 3) & ~(size_t)3; }

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

std::string PredefinedClassName(uint16_t ordinal) {
    switch (ordinal) {
    case 0x80:
        return "button";
    case 0x81:
        return "edit";
    case 0x82:
        return "static";
    default:
        return "ordinal " + std::to_string(ordinal);
    }
}

std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

bool ParseTemplate(const uint8_t* bytes, size_t size, ParsedDialog* d) {
    TemplateReader r(bytes, size);
    d->style = r.Dword();
    d->exStyle = r.Dword();
    d->count = r.Word();
    d->x = (int16_t)r.Word();
    d->y = (int16_t)r.Word();
    d->cx = (int16_t)r.Word();
    d->cy = (int16_t)r.Word();
    d->menu = r.Word();
    d->windowClass = r.Word();
    d->title = r.String();
    d->pointSize = r.Word();
    d->fontName = r.String();
    for (unsigned i = 0; i < d->count && r.ok(); i++) {
        ParsedControl c;
        r.AlignToDword();
        c.style = r.Dword();
        c.exStyle = r.Dword();
        c.x = (int16_t)r.Word();
        c.y = (int16_t)r.Word();
        c.cx = (int16_t)r.Word();
        c.cy = (int16_t)r.Word();
        c.id = r.Word();
        uint16_t first = r.Word();
        if (first == 0xFFFF) {
            c.classIsOrdinal = true;
            c.className = PredefinedClassName(r.Word());
        } else {
            c.className = first ? std::string(1, (char)first) + r.String() : "";
        }
        c.text = r.String();
        c.creationDataSize = r.Word();
        d->controls.push_back(c);
    }
    d->end = r.at();
    return r.ok();
}

// Parses the packed template at `bytes` and compares it field by field with
// the table it was packed from; `blockRest` is what is left of its block.
ParsedDialog ExpectTemplateOf(const DialogSource& source, const uint8_t* bytes, size_t blockRest) {
    ParsedDialog d;
    EXPECT_TRUE(ParseTemplate(bytes, blockRest, &d)) << "the template runs past its block";
    EXPECT_EQ(Hex(d.style), Hex(source.style));
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.x, source.x);
    EXPECT_EQ(d.y, source.y);
    EXPECT_EQ(d.cx, source.cx);
    EXPECT_EQ(d.cy, source.cy);
    EXPECT_EQ(d.menu, 0) << "no menu";
    EXPECT_EQ(d.windowClass, 0) << "the default dialog class";
    EXPECT_EQ(d.title, source.title);
    EXPECT_EQ(d.pointSize, source.pointSize);
    EXPECT_EQ(d.fontName, source.fontName);
    EXPECT_EQ(d.count, source.controlCount);
    EXPECT_EQ(d.controls.size(), source.controlCount);
    for (size_t i = 0; i < d.controls.size() && i < source.controlCount; i++) {
        const ParsedControl& got = d.controls[i];
        const DialogControl& want = source.controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(want.id));
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(strcasecmp(got.className.c_str(), want.className), 0) << got.className;
        EXPECT_EQ(Hex(got.style), Hex(want.style));
        EXPECT_EQ(got.exStyle, 0u);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.creationDataSize, 0);
    }
    // Behind the last control the template ends in 8 zero bytes, and the rest
    // of the block is zero too.
    for (size_t i = d.end; i < blockRest; i++)
        if (bytes[i] != 0) {
            ADD_FAILURE() << "byte " << i << " behind the template";
            break;
        }
    return d;
}

// The facts a dialog of the system keeps whatever its table says.
void ExpectDialogFacts(const ParsedDialog& d, size_t templateSize) {
    EXPECT_EQ(Hex(d.style), Hex(kWantDialogStyle));
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.fontName, "MS Sans Serif");
    EXPECT_EQ(d.end + 8, templateSize);
    unsigned defaultButtons = 0;
    for (const ParsedControl& c : d.controls) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        EXPECT_EQ(c.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
        EXPECT_EQ(c.style & WS_POPUP, 0u);
        // Inside the dialog.
        EXPECT_GE(c.x, 0);
        EXPECT_GE(c.y, 0);
        EXPECT_LE(c.x + c.cx, d.cx);
        EXPECT_LE(c.y + c.cy, d.cy);
        // The system's own classes go by ordinal; the meter by its name.
        EXPECT_EQ(c.classIsOrdinal, c.id != kIdMeter) << c.className;
        if (c.className == "button" && (c.style & kButtonTypeMask) == BS_DEFPUSHBUTTON) {
            defaultButtons++;
            EXPECT_EQ(c.id, IDOK) << "Enter confirms the dialog";
        }
    }
    EXPECT_EQ(defaultButtons, 1u);
}

const ParsedControl* ControlById(const ParsedDialog& d, uint16_t id) {
    const ParsedControl* found = nullptr;
    for (const ParsedControl& c : d.controls)
        if (c.id == id) {
            EXPECT_EQ(found, nullptr) << "id " << id << " twice";
            found = &c;
        }
    return found;
}

// ---------------------------------------------------------------------------
// Helpers

// Raw Deflate of `data` by zlib, for streams of our own making.

// zlib's inflation of a whole raw Deflate stream; empty when it is not one.
Bytes InflateWithZlib(const uint8_t* stream, uint32_t size) {
    z_stream z = {};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 16);
    z.next_in = (Bytes::value_type*)stream;
    z.avail_in = size;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int r = inflate(&z, Z_FINISH);
    bool whole = r == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : Bytes();
}

// Loads the string table from `packed` under an abort point; the box text,
// or "" when it loaded.
std::string LoadFrom(const PackedResources& packed) {
    ReleasePackedResources();
    CapturedMessages().clear();
    AbortPoint point;
    PushAbortPoint(point);
    if (setjmp(point.resume) == 0) LoadPackedResourcesFrom(packed);
    DisarmAbortPoint(point);
    return CapturedMessages().empty() ? "" : CapturedMessages()[0];
}

const uint8_t* Block() {
    return (const uint8_t*)StringTableEntry(0) - packedResources.offsets[0];
}

// The slots that nothing in the system shows or uses.
const int kUnusedSlots[] = {15, 18, 19, 20, 23, 24};

// ---------------------------------------------------------------------------

TEST(PackedResources, EveryTextComesOutAsWritten) {
    EngineHarness h;
    for (unsigned slot = 0; slot < kInterfaceTextCount; slot++) {
        EXPECT_STREQ(StringTableEntry((int)slot), kInterfaceTexts[slot]) << "slot " << slot;
        // ASCII only: the same in every code page, and a message that names a
        // UTF-8 entry is UTF-8 as a whole.
        for (const char* p = kInterfaceTexts[slot]; *p; p++)
            EXPECT_LT((uint8_t)*p, 0x80) << "slot " << slot;
    }
    for (int slot : kUnusedSlots)
        EXPECT_STREQ(StringTableEntry(slot), "") << "slot " << slot;
}

TEST(PackedResources, OurOwnWordingNamesNoAddress) {
    EngineHarness h;
    struct Case {
        int slot;
        const char* opening;
    };
    const Case cases[] = {
        {kMsgArchiverMissing, "Capsel not found on your system.\n\n"},
        {kMsgAbout, "This self-extracting Zip file was created by\nCapsel Self-Extractor "},
    };
    for (const Case& c : cases) {
        std::string text = StringTableEntry(c.slot);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.compare(0, strlen(c.opening), c.opening), 0);
        EXPECT_GT(text.size(), strlen(c.opening)) << "a paragraph of our own follows";
        for (const char* address : {"http", "www", "@", ".com", ".org", ".net"})
            EXPECT_EQ(text.find(address), std::string::npos) << address;
    }
}

TEST(PackedResources, MainTemplateFollowsTheTextsAndMatchesItsTable) {
    EngineHarness h;
    const uint8_t* block = Block();
    const uint8_t* main = (const uint8_t*)StringTableEntry(kMainTemplateSlot);
    uint32_t textArea = packedResources.offsets[kMainTemplateSlot];
    EXPECT_EQ(main, block + textArea);
    // The text area ends with the last text's NUL, right where the template starts.
    EXPECT_EQ(StringTableEntry(51) + strlen(StringTableEntry(51)) + 1, (const char*)main);
    // Everything behind the template up to the guard is zero.
    ParsedDialog d = ExpectTemplateOf(kMainDialog, main, kGuardPosition - textArea);
    ExpectDialogFacts(d, kMainTemplateSize);
    EXPECT_EQ(block[kGuardPosition], 0xDE);
    EXPECT_EQ(block[kGuardPosition + 1], 0xAD);
}

TEST(PackedResources, PasswordTemplateMatchesItsTable) {
    EngineHarness h;
    uint8_t* block = UnpackPasswordTemplate();
    ParsedDialog d = ExpectTemplateOf(kPasswordDialog, block, kPasswordTemplateBlockSize);
    ExpectDialogFacts(d, kPasswordTemplateSize);
    platform.Free(block);
}

TEST(PackedResources, MainDialogHoldsEachControlTheDialogDrivesOnce) {
    EngineHarness h;
    ParsedDialog d;
    ASSERT_TRUE(ParseTemplate((const uint8_t*)StringTableEntry(kMainTemplateSlot),
                              kGuardPosition - packedResources.offsets[kMainTemplateSlot], &d));
    struct Want {
        uint16_t id;
        const char* className;
        uint32_t typeMask, type; // (style & typeMask) == type
    };
    const Want wants[] = {
        {kIdIntro, "static", 0, 0},
        {kIdOverwrite, "button", kButtonTypeMask, BS_AUTOCHECKBOX}, // its check is read
        {kIdEmpty, "static", 0, 0},
        {kIdHelp, "button", kButtonTypeMask, 0},
        {kIdFolderLabel, "static", 0, 0},
        {kIdFolder, "edit", ES_AUTOHSCROLL, ES_AUTOHSCROLL}, // a path wider than the box
        {kIdStatus, "static", 0, 0},
        {kIdHidden, "button", kButtonTypeMask, BS_AUTOCHECKBOX},
        {kIdAbout, "button", kButtonTypeMask, 0},
        {kIdRunArchiver, "button", kButtonTypeMask, 0},
        {kIdBrowse, "button", kButtonTypeMask, 0},
        {kIdMeter, "Meter", 0, 0}, // the window class the meter registers
        {IDOK, "button", kButtonTypeMask, BS_DEFPUSHBUTTON},
        {IDCANCEL, "button", kButtonTypeMask, 0},
    };
    EXPECT_EQ(d.controls.size(), sizeof wants / sizeof wants[0]) << "no control besides these";
    for (const Want& w : wants) {
        SCOPED_TRACE("id " + std::to_string(w.id));
        const ParsedControl* c = ControlById(d, w.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(strcasecmp(c->className.c_str(), w.className), 0) << c->className;
        EXPECT_EQ(c->style & w.typeMask, w.type);
    }
}

TEST(PackedResources, PasswordDialogHidesWhatIsTyped) {
    EngineHarness h;
    uint8_t* block = UnpackPasswordTemplate();
    ParsedDialog d;
    ASSERT_TRUE(ParseTemplate(block, kPasswordTemplateBlockSize, &d));
    platform.Free(block);
    const ParsedControl* edit = ControlById(d, kPasswordEditId);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->className, "edit");
    EXPECT_EQ(edit->style & (ES_PASSWORD | ES_AUTOHSCROLL), ES_PASSWORD | ES_AUTOHSCROLL);
    for (uint16_t id : {IDOK, IDCANCEL}) {
        const ParsedControl* button = ControlById(d, id);
        ASSERT_NE(button, nullptr) << "id " << id;
        EXPECT_EQ(button->className, "button");
    }
}

TEST(PackedResources, StreamsAreWholeAndInflateToTheirSizes) {
    // An independent decoder sees each stream end where its data ends.
    Bytes main = InflateWithZlib(packedResources.mainStream, packedResources.mainStreamSize);
    EXPECT_EQ(main.size(), packedResources.offsets[kMainTemplateSlot] + kMainTemplateSize);
    Bytes password =
        InflateWithZlib(packedResources.passwordStream, packedResources.passwordStreamSize);
    EXPECT_EQ(password.size(), kPasswordTemplateSize);
}

TEST(PackedResources, AStreamRunningIntoTheGuardIsAHeaderCorruption) {
    EngineHarness h;
    struct Case {
        const char* name;
        size_t inflatedSize;
        bool corrupt;
    };
    const Case cases[] = {
        {"up to the guard", kGuardPosition, false},
        {"onto the first guard byte", kGuardPosition + 1, true},
        {"onto both guard bytes", kGuardPosition + 2, true},
        {"far past the block", 100000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(c.inflatedSize, 'x');
        Bytes stream = RawDeflate(data);
        PackedResources packed = packedResources;
        packed.mainStream = stream.data();
        packed.mainStreamSize = (uint32_t)stream.size();
        std::string box = LoadFrom(packed);
        if (c.corrupt) {
            EXPECT_EQ(box, kHeaderCorruptText);
        } else {
            EXPECT_EQ(box, "");
            EXPECT_EQ(Block()[kGuardPosition - 1], 'x');
            EXPECT_EQ(Block()[kGuardPosition], 0xDE);
        }
    }
}

// The fake conversion: records each call and upper-cases what it is given, so
// that a converted byte shows.
std::vector<std::pair<const char*, uint32_t>> conversions;
void RecordingOemToAnsi(char* text, uint32_t length) {
    conversions.push_back({text, length});
    for (uint32_t i = 0; i < length; i++)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = (char)(text[i] - 'a' + 'A');
}

TEST(PackedResources, OnlyTheTextAreaIsConverted) {
    EngineHarness h;
    uint32_t textArea = packedResources.offsets[kMainTemplateSlot];
    Bytes asPacked(Block() + textArea, Block() + kStringTableSize);

    conversions.clear();
    platform.OemToAnsi = RecordingOemToAnsi;
    ASSERT_EQ(LoadFrom(packedResources), "");
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].first, StringTableEntry(0));
    EXPECT_EQ(conversions[0].second, textArea);
    EXPECT_STREQ(StringTableEntry(kMsgSetup), "SETUP");
    EXPECT_STREQ(StringTableEntry(kMsgThisFile), "THIS SELF-EXTRACTOR FILE");
    // The template and everything behind it are untouched.
    EXPECT_EQ(Bytes(Block() + textArea, Block() + kStringTableSize), asPacked);
}

TEST(PackedResources, NoMemoryEndsInTheBoxOfEachBlock) {
    EngineHarness h;
    platform.Alloc = [](uint32_t) -> void* { return nullptr; };

    EXPECT_EQ(LoadFrom(packedResources), kHeaderCorruptText);

    CapturedMessages().clear();
    AbortPoint point;
    PushAbortPoint(point);
    if (setjmp(point.resume) == 0) UnpackPasswordTemplate();
    DisarmAbortPoint(point);
    EXPECT_EQ(CapturedMessages(), std::vector<std::string>{"no memory for resources"});
}

TEST(PackedResources, PasswordOutputStopsAtItsBlockEnd) {
    // A damaged stream fills the block and no more; the sanitizers watch the rest.
    EngineHarness h;
    Bytes data(5000, 'y');
    Bytes stream = RawDeflate(data);
    PackedResources packed = packedResources;
    packed.passwordStream = stream.data();
    packed.passwordStreamSize = (uint32_t)stream.size();
    uint8_t* block = UnpackPasswordTemplateFrom(packed);
    EXPECT_EQ(block[kPasswordTemplateBlockSize - 1], 'y');
    platform.Free(block);
}

} // namespace
