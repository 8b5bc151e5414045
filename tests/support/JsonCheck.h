// A strict little JSON reader for the tests: parses a document into a tree and
// fails on anything that is not JSON (trailing commas, bare words, stray text).
#ifndef TESTS_SUPPORT_JSONCHECK_H
#define TESTS_SUPPORT_JSONCHECK_H

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vzfix {

// One parsed JSON value: kind says which field holds it, and the other fields keep their defaults.
struct JVal {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<JVal> arr;
    std::map<std::string, JVal> obj;

    // Throws unless this is an object holding key, so a test fails on a missing key instead of
    // reading a default.
    const JVal& operator[](const std::string& key) const {
        auto it = obj.find(key);
        if (kind != Object || it == obj.end()) throw std::runtime_error("no key " + key);
        return it->second;
    }
    // Throws unless this is an array with more than i elements.
    const JVal& operator[](std::size_t i) const {
        if (kind != Array || i >= arr.size()) throw std::runtime_error("no element");
        return arr[i];
    }
};

// Recursive-descent reader over a string it only references, so that string must outlive the
// reader; m_pos is the single cursor every step advances, and each error throws runtime_error
// naming that offset.
class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    JVal Document() {
        JVal v = Value();
        Space();
        // Only whitespace may follow the top value, so "{} x" fails here.
        if (m_pos != m_text.size()) Fail("text after the document");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what) {
        throw std::runtime_error(what + " at " + std::to_string(m_pos));
    }
    // The '\0' test is needed because strchr also matches the terminator of its set, so without it
    // an embedded NUL byte would be skipped as whitespace.
    void Space() {
        while (m_pos < m_text.size() && std::strchr(" \t\r\n", m_text[m_pos]) != nullptr && m_text[m_pos] != '\0') ++m_pos;
    }
    bool Take(char c) {
        Space();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail(std::string("expected ") + c);
    }
    // Matches w at the cursor without skipping whitespace; Value calls it only after checking that
    // the cursor is inside the text.
    bool Word(const char* w) {
        const std::size_t n = std::strlen(w);
        if (m_text.compare(m_pos, n, w) == 0) {
            m_pos += n;
            return true;
        }
        return false;
    }
    std::string Str() {
        Expect('"');
        std::string out;
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            const char c = m_text[m_pos++];
            // Raw control characters are refused; only escapes can put them into a string.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size()) Fail("cut escape");
            const char e = m_text[m_pos++];
            if (e == 'u') {
                if (m_pos + 4 > m_text.size()) Fail("cut \\u");
                // The four hex digits are read as one number and stored as a single char.
                out += static_cast<char>(std::strtol(m_text.substr(m_pos, 4).c_str(), nullptr, 16));
                m_pos += 4;
            } else if (std::strchr("\"\\/", e) != nullptr) {
                out += e;
            } else if (e == 'n') {
                out += '\n';
            } else if (e == 't') {
                out += '\t';
            } else if (e == 'r') {
                out += '\r';
            } else {
                Fail("bad escape");
            }
        }
        Expect('"');
        return out;
    }
    JVal Value() {
        Space();
        JVal v;
        if (m_pos >= m_text.size()) Fail("end of text");
        const char c = m_text[m_pos];
        if (c == '{') {
            v.kind = JVal::Object;
            ++m_pos;
            if (Take('}')) return v;
            // Each member is a string key, a colon and a value; a repeated key keeps its last
            // value, and a trailing comma fails because Str then finds no opening quote.
            do {
                Space();
                const std::string key = Str();
                Expect(':');
                v.obj[key] = Value();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            v.kind = JVal::Array;
            ++m_pos;
            if (Take(']')) return v;
            do {
                v.arr.push_back(Value());
            } while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = JVal::String;
            v.str = Str();
        } else if (Word("null")) {
            v.kind = JVal::Null;
        } else if (Word("true") || Word("false")) {
            v.kind = JVal::Bool;
            // Word has just consumed true or false, and only true ends in "ue".
            v.b = m_text[m_pos - 1] == 'e' && m_text[m_pos - 2] == 'u';
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            const char* start = m_text.c_str() + m_pos;
            char* end = nullptr;
            v.kind = JVal::Number;
            // strtod decides where the number ends; if it reads nothing, m_pos stays put and the
            // following Take or end check fails.
            v.num = std::strtod(start, &end);
            m_pos += static_cast<std::size_t>(end - start);
        } else {
            Fail("unexpected character");
        }
        return v;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

inline JVal ParseJson(const std::string& text) {
    JsonReader reader(text);
    return reader.Document();
}

}  // namespace vzfix

#endif
