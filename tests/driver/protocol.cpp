/*
 * Parses request lines into a command plus key/value arguments, builds the JSON text of replies,
 * and converts text between UTF-8 and UTF-16. ParseRequest splits a line at tabs and unescapes the
 * values. The Request getters scan the arguments in order, so the first occurrence of a key wins,
 * except All, which returns every one. JsonObject appends comma-separated "key":value pairs to
 * body_: Str escapes its text through JsonString, while Raw inserts JSON that is already formed,
 * such as the output of JsonArray or JsonRgb.
 */
#include "tests/driver/protocol.h"

#include <cstdlib>

namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash takes the character after it: t becomes a tab, n a line feed, and anything
        // else stands for itself, so "\\\\" yields one backslash. A lone backslash at the end is
        // kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

} // namespace

Request ParseRequest(const std::string& line) {
    Request r;
    size_t start = 0;
    bool first = true;
    // The loop runs while start <= size, so a trailing empty field after the last tab is visited
    // too; empty fields are skipped. Example: "start\tcmdline=a\\tb\t" gives command "start" and
    // one argument, cmdline = "a<tab>b".
    while (start <= line.size()) {
        size_t end = line.find('\t', start);
        if (end == std::string::npos) end = line.size();
        std::string field = line.substr(start, end - start);
        if (first) {
            r.command = field;
            first = false;
        } else if (!field.empty()) {
            size_t eq = field.find('=');
            if (eq == std::string::npos) {
                // A field without '=' becomes a key with an empty value, so Has still reports it.
                r.args.emplace_back(Unescape(field), "");
            } else {
                r.args.emplace_back(field.substr(0, eq), Unescape(field.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return r;
}

bool Request::Has(const char* key) const {
    for (const auto& a : args)
        if (a.first == key) return true;
    return false;
}

std::string Request::Str(const char* key, const char* fallback) const {
    for (const auto& a : args)
        if (a.first == key) return a.second;
    return fallback;
}

// Base 0 lets "0x1A" read as hex and a leading 0 as octal; a key given with an empty or unparsable
// value yields 0, not the fallback.
long long Request::Int(const char* key, long long fallback) const {
    if (!Has(key)) return fallback;
    std::string v = Str(key);
    return std::strtoll(v.c_str(), nullptr, 0);
}

HWND Request::Window(const char* key) const {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(Int(key)));
}

std::vector<std::string> Request::All(const char* key) const {
    std::vector<std::string> out;
    for (const auto& a : args)
        if (a.first == key) out.push_back(a.second);
    return out;
}

// A comma goes before every key except the first.
void JsonObject::Key(const char* key) {
    if (!body_.empty()) body_ += ",";
    body_ += JsonString(key) + ":";
}

JsonObject& JsonObject::Str(const char* key, const std::string& utf8) {
    return Raw(key, JsonString(utf8));
}

JsonObject& JsonObject::Int(const char* key, long long value) {
    return Raw(key, std::to_string(value));
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    return Raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key);
    body_ += json;
    return *this;
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            static const char digits[] = "0123456789abcdef";
            hex[0] = '\\';
            hex[1] = 'u';
            hex[2] = '0';
            hex[3] = '0';
            hex[4] = digits[c >> 4];
            hex[5] = digits[c & 15];
            out.append(hex, 6);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += items[i];
    }
    return out + "]";
}

std::string JsonRgb(COLORREF colour) {
    return JsonArray({std::to_string(GetRValue(colour)), std::to_string(GetGValue(colour)),
                      std::to_string(GetBValue(colour))});
}

std::wstring Widen(const std::string& utf8) {
    // Empty input returns early, since the measuring call cannot take a zero length; the first
    // call measures and the second fills.
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}
