// The node responder's request service: waits for a request on the radio module's port,
// checks it and answers it from the node's data file.
#ifndef NODE_NODESERVICE_H
#define NODE_NODESERVICE_H

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "frame.h"
#include "tqSeam.h"

class Clora_corvex2_x;
class CNodeMetrics;

// What one turn of the service did.
enum NodeTurn {
    NODE_TURN_IDLE = 0,   // the wait failed or the port did not become readable
    NODE_TURN_NO_DATA,    // the port was readable but the read gave nothing
    NODE_TURN_REJECTED,   // bad LRC, unknown command or bad length field: dropped, no reply
    NODE_TURN_SERVED,     // a size query, block request or end request was handled
};

class CNodeService {
public:
    // `lora` and `fd` are the driver object and its open port; only the low 8 bits of
    // `addr` go into the replies; `datFile` is the file served; `sys` waits for the port and
    // pauses between turns. `lora` and `sys` must outlive the service.
    CNodeService(Clora_corvex2_x& lora, int fd, int addr, const std::string& datFile,
                 const _tag_SysSeam_& sys = vz_system_seam());
    ~CNodeService();
    CNodeService(const CNodeService&) = delete;
    CNodeService& operator=(const CNodeService&) = delete;

    // Counts the requests into `metrics` (which must outlive the service) and has it write its
    // file after each turn when due; none (the default): no metrics.
    void SetMetrics(CNodeMetrics* metrics) { m_metrics = metrics; }

    // One turn: wait for the port, read, check and serve one request, then pause 50 ms.
    NodeTurn Turn();
    // Turns for ever.
    [[noreturn]] void Run();

    bool IsFileOpen() const { return m_fp != nullptr; }
    int FileSize() const { return m_iFileSize; }
    const timeval& WaitLimit() const { return m_waitLimit; }

private:
    NodeTurn Dispatch(int iread);
    void CountRequest(const FrameCheck& check, int iread);
    void ServeSizeQuery();
    void ServeBlock(uint32_t offset, uint16_t packSize);
    void ServeEnd();
    bool OpenDatFile();
    int MeasureFile();
    int ReadBlock(uint32_t offset, uint16_t packSize);
    int WriteReply(int len);

    Clora_corvex2_x& m_lora;
    const _tag_SysSeam_& m_sys;
    int m_fd;
    unsigned char m_addr;
    std::string m_datFile;
    FILE* m_fp;
    int m_iFileSize;
    timeval m_waitLimit;
    CNodeMetrics* m_metrics = nullptr;
    unsigned char m_szBuf[NODE_RX_BUF];
    unsigned char m_txBuf[NODE_TX_BUF];
};

#endif
