/*
 * Turns the build options into ResourceChoices: the version block's number and strings, the
 * elevation flag and the icon's images. Each text goes through CheckVersionText under the option
 * that supplied it before it is stored, and the icon file is read whole, once its size has passed
 * the limit.
 */
#include "tools/capsel-sfx/pe/resource_options.h"

#include <ctype.h>
#include <string.h>

#include "tools/capsel-sfx/host/file_io.h"
#include "tools/capsel-sfx/host/tool_error.h"

const char kDefaultDescription[] = "Self-extracting archive";

namespace {

std::string WithoutExe(const std::string& name) {
    // Only the last four characters are compared, case-folded: "Setup.EXE" gives "Setup", while
    // ".exe" itself, with nothing before the suffix, stays as it is.
    std::string end = name.size() > 4 ? name.substr(name.size() - 4) : "";
    for (char& c : end)
        c = (char)tolower((unsigned char)c);
    return end == ".exe" ? name.substr(0, name.size() - 4) : name;
}

std::string VersionText(const uint16_t v[4]) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

} // namespace

ResourceChoices ChooseResources(const ResourceOptions& o) {
    ResourceChoices choices;
    choices.elevate = o.elevate;
    VersionInfo& v = choices.version;
    if (!o.fileVersion.empty()) ParseVersionNumber(o.fileVersion, v.fileVersion);
    // The product version always copies the file version, whether it was parsed here or left at
    // its default.
    memcpy(v.productVersion, v.fileVersion, sizeof v.productVersion);
    const std::string product = o.product.empty() ? WithoutExe(o.outputName) : o.product;
    const std::string version = VersionText(v.fileVersion);
    const struct {
        const char* key;
        const char* option; // names the text in a refusal
        std::string text;
    } strings[] = {
        {"CompanyName", "--company", o.company},
        {"FileDescription", "--description",
         o.description.empty() ? kDefaultDescription : o.description},
        {"FileVersion", "--file-version", version},
        {"LegalCopyright", "--copyright", o.copyright},
        {"OriginalFilename", "the output file name", o.outputName},
        {"ProductName", o.product.empty() ? "the output file name" : "--product", product},
        {"ProductVersion", "--file-version", version},
    };
    for (const auto& s : strings) {
        if (s.text.empty()) continue;
        CheckVersionText(s.option, s.text);
        v.strings.emplace_back(s.key, s.text);
    }
    if (!o.icon.empty())
        AboutFile(o.icon, [&] {
            InputFile file(o.icon);
            // The size is checked before any byte is read, so an oversized file is refused without
            // loading it.
            if (file.Size() > kIconFileLimit)
                throw ToolError("not a valid icon: it has " + std::to_string(file.Size()) +
                                " bytes; the builder takes icons of at most " +
                                std::to_string(kIconFileLimit));
            choices.icon = ReadIconFile(file.ReadUpTo(0, (size_t)file.Size()));
        });
    return choices;
}
