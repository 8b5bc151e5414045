// Settings store: a sectioned name=value file held in memory.
#ifndef TQPUB_SIMPLEINI_H
#define TQPUB_SIMPLEINI_H

#include <cstdio>
#include <cstring>
#include <iosfwd>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

class SimpleIni {
public:
    // What the store keeps for one key.
    class IniLine {
    public:
        IniLine();
        IniLine(const std::string& value, const std::string& comment);
        IniLine(const IniLine& other);
        ~IniLine();
        IniLine& operator=(const IniLine& other);

        std::string value;    // text after the first '=', trimmed
        std::string comment;  // text after the comment marker, as written
    };

    // Orders names by ascending unsigned byte value; a prefix comes first.
    struct ByteLess {
        bool operator()(const std::string& a, const std::string& b) const {
            const size_t n = a.size() < b.size() ? a.size() : b.size();
            const int c = n == 0 ? 0 : memcmp(a.data(), b.data(), n);
            return c != 0 ? c < 0 : a.size() < b.size();
        }
    };

    using KeyMap = std::map<std::string, IniLine, ByteLess>;
    using SectionMap = std::map<std::string, KeyMap, ByteLess>;
    using DescriptionMap = std::map<std::string, std::map<std::string, std::string, ByteLess>, ByteLess>;

    class SectionIterator {
    public:
        SectionIterator();
        explicit SectionIterator(SectionMap::const_iterator pos);
        const std::string& operator*() const;
        SectionIterator& operator++();
        bool operator==(const SectionIterator& other) const;
        bool operator!=(const SectionIterator& other) const;

    private:
        SectionMap::const_iterator m_pos;
    };

    class KeyIterator {
    public:
        KeyIterator();
        explicit KeyIterator(KeyMap::const_iterator pos);
        const std::string& operator*() const;
        KeyIterator& operator++();
        bool operator==(const KeyIterator& other) const;
        bool operator!=(const KeyIterator& other) const;

    private:
        KeyMap::const_iterator m_pos;
    };

    // Loads `fileName` when it is not empty; throws the text
    // "Unable to open the file <fileName> in read mode." when it cannot be loaded.
    explicit SimpleIni(const std::string& fileName = std::string());
    ~SimpleIni();
    SimpleIni(const SimpleIni&) = delete;
    SimpleIni& operator=(const SimpleIni&) = delete;

    // Reads the file `fileName` (kept as the name Save writes to) with Load(FILE*); false
    // when it cannot be opened.
    bool Load(const std::string& fileName);
    // Reads the store from an open file, line by line; the name Save writes to is left as it
    // is. False only for a null `fp`.
    bool Load(FILE* fp);
    bool Save();
    bool SaveAs(const std::string& fileName);
    // Writes the store as SaveAs puts it in the file; false when the stream fails.
    bool WriteAll(std::ostream& out);
    void Free();

    std::string GetValue(const std::string& section, const std::string& key, const std::string& defaultValue) const;

    // Typed look-up by stream extraction. A missing key, or one whose value holds nothing
    // but blanks, yields `defaultValue`.
    template <class T, class = typename std::enable_if<!std::is_convertible<T, std::string>::value>::type>
    T GetValue(const std::string& section, const std::string& key, const T& defaultValue) const {
        const std::string text = GetValue(section, key, std::string(";"));
        if (text == ";" || IsBlank(text)) {
            return defaultValue;
        }
        if constexpr (std::is_same<T, int>::value) {
            // Read as stream extraction would, without building a stream (see Load).
            return ReadInt(text);
        } else {
            std::istringstream in(text);
            T value{};
            in >> value;
            return value;
        }
    }

    void SetValue(const std::string& section, const std::string& key, const std::string& value);
    std::string GetComment(const std::string& section, const std::string& key) const;
    void SetComment(const std::string& section, const std::string& key, const std::string& comment);
    int DeleteKey(const std::string& section, const std::string& key);

    SectionIterator beginSection() const;
    SectionIterator endSection() const;
    KeyIterator beginKey(const std::string& section) const;
    KeyIterator endKey(const std::string& section) const;

    // Copy of `text` without leading and trailing spaces and tabs.
    static std::string Trim(const std::string& text);
    // Removes one trailing control character (code below 0x20) in place.
    static void ParasitCar(std::string& text);

private:
    static bool IsBlank(const std::string& text);
    // A decimal int as formatted stream extraction reads it: leading white space skipped,
    // optional sign, the rest after the number ignored, 0 without a number, clamped to the
    // range of int.
    static int ReadInt(const std::string& text);
    void ReadLines(FILE* fp);
    void ParseLine(std::string_view line, std::string& section, KeyMap*& keys, std::string& pending);
    void SaveSection(SectionMap::const_iterator sec, std::ostream& out) const;
    void SaveDescription(const std::string& section, const std::string& key, std::ostream& out) const;

    SectionMap m_sections;
    DescriptionMap m_descriptions;
    std::string m_fileName;
};

#endif
