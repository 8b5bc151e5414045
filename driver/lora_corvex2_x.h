// Radio module driver: the serial port of the LoRa module and its configuration block.
#ifndef DRIVER_LORA_CORVEX2_X_H
#define DRIVER_LORA_CORVEX2_X_H

#include <cstdio>
#include <string>

#include "tqSeam.h"

struct _tag_PortInfo_ {
    std::string portName;
    int baudRate = 0;
    int dataBits = 0;
    char parity = 0;
    int stopBits = 0;
};

enum { LORA_CFG_BLOCK_SIZE = 118 };

// Pause between a configuration request and the collection of its reply.
enum { LORA_EXCHANGE_PAUSE_MS = 500 };

class Clora_corvex2_x {
public:
    // `sys` makes the pauses of the configuration exchange; it must outlive the object.
    explicit Clora_corvex2_x(const _tag_SysSeam_& sys = vz_system_seam());
    ~Clora_corvex2_x();
    Clora_corvex2_x(const Clora_corvex2_x&) = delete;
    Clora_corvex2_x& operator=(const Clora_corvex2_x&) = delete;

    // Parses "device:baud,parity,databits,stopbits" (device relative to /dev/) and opens it.
    int InitPort(std::string spec);
    // Opens info.portName as a raw line; the result (descriptor or -1) is kept in m_fd.
    int InitPort(_tag_PortInfo_& info);
    void UnInit();
    int GetPortID() const { return m_fd; }
    int set_opt(int fd, int nSpeed, int nBits, char nEvent, int nStop, char nFlow);
    // Flushes both directions, then writes all `len` bytes; returns the count written.
    int Write(int fd, unsigned char* buf, int len, int unused);
    // Collects what has already arrived, up to `len` bytes, without waiting.
    int Read(int fd, unsigned char* buf, int len, int unused);

    // Reads the configuration file `file` into the block with loadCfg; -1 when it cannot be
    // opened, else 0.
    int loadCfgini(std::string file);
    // Reads configuration lines from an open file into the block; 0 (-1 for a null `fp`).
    int loadCfg(FILE* fp);
    int initLora(std::string file);

    const _tag_PortInfo_& portInfo() const { return m_portInfo; }
    const unsigned char* cfgBlock() const { return m_cfgBlock; }

private:
    int readPhase();
    void writePhase();

    void exchangePause();

    const _tag_SysSeam_& m_sys;
    _tag_PortInfo_ m_portInfo;
    int m_fd;
    unsigned char m_cfgBlock[LORA_CFG_BLOCK_SIZE];
};

#endif
