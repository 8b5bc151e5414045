// Module configuration file: fills the 118-byte configuration block from a text file of
// single-value lines ("word KEY hex") and packet-template lines ("word CFG_PKT_x {a,b,...}").
#include "lora_corvex2_x.h"

#include "tqLog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum {
    CFG_LINE_SIZE = 1024,   // a line is read in pieces of at most 1023 characters
    CFG_WORD1_MAX = 63,     // first word, not interpreted
    CFG_KEY_MAX = 127,      // second word, the key
    CFG_PKT_SHORT_MAX = 15, // capacity of the ACK, EMPTY, WAKE and SENT templates
    CFG_PKT_PROBE_MAX = 23, // capacity of the PROBE template
};

struct CfgKey {
    const char* name;
    int offset;
};

const CfgKey kSingleKeys[] = {
    {"CFG_FLAG0", 0},         {"CFG_FLAG1", 1},          {"CFG_FLAG2", 2},        {"CFG_FLAG3", 3},
    {"CFG_CHN_BAUD", 4},      {"CFG_UART_LEN", 5},       {"CFG_UART_START", 6},   {"CFG_UART_END", 7},
    {"CFG_ADD_OFF_DES", 8},   {"CFG_ADD_OFF_SRC", 9},    {"CFG_LEN_OFF", 10},     {"CFG_LEN_AMEND", 11},
    {"CFG_MAC0", 12},         {"CFG_MAC1", 13},          {"CFG_MAC2", 14},        {"CFG_MAC3", 15},
    {"CFG_MAC4", 16},         {"CFG_MAC5", 17},          {"CFG_NET_ID0", 18},     {"CFG_NET_ID1", 19},
    {"CFG_NET_ID2", 20},      {"CFG_AFFIX_START", 21},   {"CFG_WILD_BC", 22},     {"CFG_WILD_MC", 23},
    {"CFG_POWERON_DELAY", 24}, {"CFG_RESP_TIMEOUT", 25}, {"CFG_SLEEP_ASYNC", 26}, {"CFG_SLEEP_SYNC", 27},
    {"CFG_SLEEP_AUTO", 28},   {"CFG_INFO_OFF", 29},      {"CFG_LEN_ACK", 30},     {"CFG_LEN_EMPTY", 46},
    {"CFG_LEN_WAKE", 62},     {"CFG_LEN_SENT", 78},      {"CFG_LEN_PROBE", 94},
};

struct PktKey {
    const char* name;
    int offset;
    int capacity;
};

const PktKey kPktKeys[] = {
    {"CFG_PKT_ACK", 31, CFG_PKT_SHORT_MAX},   {"CFG_PKT_EMPTY", 47, CFG_PKT_SHORT_MAX},
    {"CFG_PKT_WAKE", 63, CFG_PKT_SHORT_MAX},  {"CFG_PKT_SENT", 79, CFG_PKT_SHORT_MAX},
    {"CFG_PKT_PROBE", 95, CFG_PKT_PROBE_MAX},
};

// The first three white-space separated words of a line; a word longer than its limit is
// cut to it (the rest of that word is skipped, not taken as the next word).
struct CfgWords {
    char szParam1[CFG_WORD1_MAX + 1];
    char szParam2[CFG_KEY_MAX + 1];
    char szParam3[CFG_LINE_SIZE];
    int count;
};

const char* copy_word(const char* p, char* out, size_t limit) {
    size_t n = 0;
    while (*p != '\0' && !isspace(static_cast<unsigned char>(*p))) {
        if (n < limit) {
            out[n++] = *p;
        }
        ++p;
    }
    out[n] = '\0';
    return p;
}

void split_words(const char* line, CfgWords& w) {
    char* outs[3] = {w.szParam1, w.szParam2, w.szParam3};
    const size_t limits[3] = {CFG_WORD1_MAX, CFG_KEY_MAX, CFG_LINE_SIZE - 1};
    w.count = 0;
    for (int i = 0; i < 3; ++i) {
        outs[i][0] = '\0';
    }
    const char* p = line;
    while (w.count < 3) {
        while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        p = copy_word(p, outs[w.count], limits[w.count]);
        ++w.count;
    }
}

bool is_packet_line(const char* line) {
    for (const PktKey& k : kPktKeys) {
        if (strstr(line, k.name) != nullptr) {
            return true;
        }
    }
    return false;
}

const PktKey* find_packet_key(const char* key) {
    for (const PktKey& k : kPktKeys) {
        if (strcmp(key, k.name) == 0) {
            return &k;
        }
    }
    return nullptr;
}

int find_single_key(const char* key) {
    for (const CfgKey& k : kSingleKeys) {
        if (strcmp(key, k.name) == 0) {
            return k.offset;
        }
    }
    return -1;
}

// Stores the comma-separated hexadecimal list after the first "{" into the template.
void load_packet_line(const char* line, unsigned char* block) {
    CfgWords w;
    split_words(line, w);
    if (w.count < 2) {
        return;  // no key
    }
    trace_log("RtLog", "szparam2:%s%s", w.szParam2, "\n");
    const char* p = strchr(line, '{');
    if (p == nullptr) {
        return;
    }
    const PktKey* key = find_packet_key(w.szParam2);
    for (int index = 0;; ++index) {
        const unsigned value = static_cast<unsigned>(strtol(p + 1, nullptr, 16));
        trace_log("RtLog", "%X %s", value & 0xFFu, "\n");
        if (key == nullptr) {
            trace_log("RtLog", "unKnow:%s szparam3:%X%s", w.szParam2, value, "\n");
        } else if (index >= key->capacity) {
            return;
        } else {
            block[key->offset + index] = static_cast<unsigned char>(value & 0xFFu);
        }
        p = strchr(p + 1, ',');
        if (p == nullptr) {
            return;
        }
    }
}

// Stores the hexadecimal third word at the key's offset.
void load_single_line(const char* line, unsigned char* block) {
    CfgWords w;
    split_words(line, w);
    if (w.count < 3) {
        return;  // key or value missing: the line sets nothing
    }
    char* end = nullptr;
    const unsigned value = static_cast<unsigned>(strtoul(w.szParam3, &end, 16));
    const bool hasValue = end != w.szParam3;
    trace_log("RtLog", "szparam2:%s szparam3:%X%s", w.szParam2, value, "\n");
    const int offset = find_single_key(w.szParam2);
    if (offset < 0) {
        trace_log("RtLog", "unKnow:%s szparam3:%X%s", w.szParam2, value, "\n");
    } else if (hasValue) {
        block[offset] = static_cast<unsigned char>(value & 0xFFu);
    }
}

}  // namespace

int Clora_corvex2_x::loadCfgini(std::string file) {
    FILE* fp = fopen(file.c_str(), "r");
    if (fp == nullptr) {
        trace_log("RtLog", "fopen %s error!%s", file.c_str(), "\n");
        return -1;
    }
    const int rc = loadCfg(fp);
    fclose(fp);
    return rc;
}

int Clora_corvex2_x::loadCfg(FILE* fp) {
    if (fp == nullptr) {
        return -1;
    }
    char szBuf[CFG_LINE_SIZE];
    for (;;) {
        memset(szBuf, 0, sizeof szBuf);
        if (fgets(szBuf, sizeof szBuf, fp) == nullptr) {
            break;
        }
        trace_log("RtLog", "%s%s", szBuf, "\n");
        if (is_packet_line(szBuf)) {
            load_packet_line(szBuf, m_cfgBlock);
        } else {
            load_single_line(szBuf, m_cfgBlock);
        }
    }
    return 0;
}
