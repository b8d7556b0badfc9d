// The driver's line protocol. A request is one line of tab-separated fields:
// the command, then `key=value` arguments; in values "\\t", "\\n" and "\\\\"
// stand for a tab, a line feed and a backslash. Every request gets one reply
// line, a JSON object with "ok" true or false ("error" says why). Text is UTF-8
// on the wire and UTF-16 towards Windows.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct Request {
    std::string command;
    std::vector<std::pair<std::string, std::string>> args;

    bool Has(const char* key) const;
    std::string Str(const char* key, const char* fallback = "") const;
    long long Int(const char* key, long long fallback = 0) const;
    HWND Window(const char* key = "hwnd") const;
    // Every value given for `key`, in order (for repeated arguments).
    std::vector<std::string> All(const char* key) const;
};

Request ParseRequest(const std::string& line);

// A JSON object under construction; fields appear in the order they are added.
class JsonObject {
  public:
    JsonObject& Str(const char* key, const std::string& utf8);
    JsonObject& Int(const char* key, long long value);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Raw(const char* key, const std::string& json);
    JsonObject& Null(const char* key) { return Raw(key, "null"); }
    std::string Text() const { return "{" + body_ + "}"; }

  private:
    void Key(const char* key);
    std::string body_;
};

std::string JsonString(const std::string& utf8);
std::string JsonArray(const std::vector<std::string>& items);
std::string JsonRgb(COLORREF colour);

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
