/*
 * Builds the byte forms that a UTF-8 password takes in the Windows ANSI code pages, using iconv on
 * POSIX; on Windows the list is empty. Each code page in kAnsiCodePages is tried in turn, and a
 * form is kept only if it is new, not empty and different from the UTF-8 bytes.
 */
#include "tools/capsel-sfx/host/password_codings.h"

#ifndef _WIN32
#include <iconv.h>

#include <algorithm>
#endif

#ifdef _WIN32

std::vector<std::string> PasswordInAnsiCodePages(const std::string&) {
    return {};
}

#else

namespace {

// Windows' ANSI code pages, by the names iconv knows them.
const char* const kAnsiCodePages[] = {"CP874",  "CP1250", "CP1251", "CP1252", "CP1253",
                                      "CP1254", "CP1255", "CP1256", "CP1257", "CP1258",
                                      "CP932",  "CP936",  "CP949",  "CP950"};

// The password in one code page, or "" when iconv lacks it or it cannot
// spell every character.
std::string InCodePage(const std::string& password, const char* codePage) {
    iconv_t convert = iconv_open(codePage, "UTF-8");
    if (convert == (iconv_t)-1) return "";
    // iconv takes non-const pointers, so it works on a copy; the output has room for four bytes
    // per input byte plus four.
    std::string in = password;
    std::string out(password.size() * 4 + 4, '\0');
    char* from = &in[0];
    size_t fromLeft = in.size();
    char* to = &out[0];
    size_t toLeft = out.size();
    size_t done = iconv(convert, &from, &fromLeft, &to, &toLeft);
    iconv_close(convert);
    // When the code page cannot spell a character, iconv fails; input left over means the text was
    // not all converted. Both give "".
    if (done == (size_t)-1 || fromLeft != 0) return "";
    out.resize(out.size() - toLeft);
    return out;
}

} // namespace

std::vector<std::string> PasswordInAnsiCodePages(const std::string& password) {
    std::vector<std::string> forms;
    for (const char* codePage : kAnsiCodePages) {
        std::string form = InCodePage(password, codePage);
        // An ASCII password such as "abc" comes out the same in CP1252, so that form is left out;
        // of equal forms, only the first code page's is kept.
        if (!form.empty() && form != password &&
            std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(form);
    }
    return forms;
}

#endif
