#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Seeds are a few valid inputs and edge cases per target; the fuzzers grow their own corpora
from them elsewhere (scripts/fuzz.sh). Crash reproducers are added to fuzz/corpus/<target>/
by hand, named crash-*, and are not written here.
Run: python3 fuzz/make_seeds.py
     python3 fuzz/make_seeds.py --lengths DIR   (see number_lengths)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = {}


def seed(target, name, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    SEEDS.setdefault(target, []).append((name, data))


def records(*chunks):
    """Records as the node, root and exchange targets split them: 2-byte length, bytes."""
    out = b""
    for c in chunks:
        if isinstance(c, str):
            c = c.encode("latin-1")
        out += struct.pack(">H", len(c)) + c
    return out


def lrc(b):
    return (-sum(b)) & 0xFF


def frame(addr, cmd, payload=b""):
    head = bytes([addr, cmd]) + struct.pack(">H", len(payload)) + payload
    return head + bytes([lrc(head)])


# --- hex_text: count selector byte, then the text
seed("hex_text", "groups", b"\xff" + b"01 A2 3")
seed("hex_text", "odd_count", b"\x03" + b"ABCD")
seed("hex_text", "digits", b"\xff" + b"7fFF1234abcdEF")
seed("hex_text", "spaces", b"\xff" + b"  1 ")
seed("hex_text", "empty", b"\xff")
seed("hex_text", "nul_inside", b"\xff" + b"1A\x002B")


# --- yd_chk: the frame text as received
def yd_frame(ver, adr, cid1, cid2, info=b""):
    lenid = 2 * len(info)
    lch = (-(((lenid >> 8) & 15) + ((lenid >> 4) & 15) + (lenid & 15))) & 15 if lenid else 0
    body = "%02X%02X%02X%02X%04X" % (ver, adr, cid1, cid2, (lch << 12) | lenid)
    body += "".join("%02X" % b for b in info)
    chk = (-sum(body.encode())) & 0xFFFF
    return ("~" + body + "%04X\r" % chk).encode()


seed("yd_chk", "no_info", yd_frame(0x20, 0x01, 0x40, 0x4F))
seed("yd_chk", "one_info", yd_frame(0x20, 0x01, 0x4A, 0x42, b"\x01"))
seed("yd_chk", "nine_info_lower", yd_frame(0x21, 0x02, 0x4A, 0x42, bytes(range(9))).lower())
seed("yd_chk", "trailing", yd_frame(0x20, 0x01, 0x40, 0x4F) + b"XYZ")
seed("yd_chk", "short_cr", b"~2001404F00\r" + b"0" * 10)
seed("yd_chk", "bad_chksum", yd_frame(0x20, 0x01, 0x40, 0x4F)[:-2] + b"0\r")

# --- modbus_ascii: the ASCII frame as received
seed("modbus_ascii", "read_regs", ":01030000000AF2\r\n")
seed("modbus_ascii", "bad_lrc", ":01030000000AF3\r\n")
seed("modbus_ascii", "shortest", ":0100\r\n".replace("00", "%02X" % lrc(b"\x01"), 1))
seed("modbus_ascii", "lower", ":01030000000af2\r\n")
seed("modbus_ascii", "odd_digits", ":0103000\r\n")
seed("modbus_ascii", "rtu_like", bytes([1, 3, 0, 0, 0, 10, 0xC5, 0xCD]))

# --- port_text: the port text handed to InitPort
seed("port_text", "usual", "RS485-7:115200,n,8,1")
seed("port_text", "pts", "pts/7:115200,n,8,1")
seed("port_text", "even_7_2", "ttyS1:9600,e,7,2")
seed("port_text", "no_colon", "RS485-7")
seed("port_text", "empty_parity", "x:115200,,8,1")
seed("port_text", "no_stopbits", "x:115200,n,8,")
seed("port_text", "commas_only", ":,,,")
seed("port_text", "junk_numbers", "x: -12x,Sx,99999999999,3 4")

# --- cfg_file: the module configuration file
example = open(os.path.join(HERE, "..", "examples", "Cfg_lora_r.ini"), "rb").read()
seed("cfg_file", "example", example)
seed("cfg_file", "edges",
     "word CFG_POWERON_DELAY 10\n"
     "word CFG_MAC0 0x1FF\n"
     "word CFG_PKT_SENT {0x01,0x02,0x03}\n"
     "word CFG_PKT_ACK {" + ",".join("%X" % i for i in range(20)) + "}\n"
     "word CFG_PKT_PROBE {" + ",".join("0x%02X" % i for i in range(30)) + "}\n"
     "word CFG_PKT_WAKE {0xAA,}\n"
     "word CFG_LEN_SENT 03 CFG_PKT_EMPTY remark\n"
     "this is a remark\n"
     "\n"
     "word CFG_FLAG0\n"
     "word CFG_PKT_EMPTY\n"
     "word CFG_UNKNOWN {1,2}\n")
seed("cfg_file", "long_line", "w " + "CFG_FLAG1" * 150 + " 1\n" + "x" * 70 + " " + "K" * 200 + " 1\r\n")
seed("cfg_file", "nul_and_crlf", "word CFG_FLAG2 0\x00 7\r\nword CFG_FLAG3 ff\r\n")

# --- simpleini: the settings file
settings = open(os.path.join(HERE, "..", "examples", "vedazazur_r.ini"), "rb").read()
seed("simpleini", "example", settings)
seed("simpleini", "edges",
     "# about APP\r\n[ APP ]\r\nport = RS485-7 ; radio # 2\r\na=b#c;d\r\nkey\r\n=5\r\n"
     "addr=1\r\naddr=2\t\r\n[APP\r\n[]\r\n  ; blank comment\r\ndelay=0x10\r\n[Empty]\r\n# lost\r\n")
seed("simpleini", "numbers", "[APP]\naddr= -7\ndelay=99999999999\npacket=+5\nport=\ndatFile=   \n")

# --- profile: selector byte (name, value size, int read, write), then the file text
seed("profile", "app_addr", b"\xc0" + b"[APP]\naddr=1\nport=RS485-7\n")
seed("profile", "prefix", b"\xa0" + b"[AP]\nad=1\n; addr=9\naddr =2\n")
seed("profile", "header_last", b"\x81" + b"x=1\n[APP]")
seed("profile", "crlf_comments", b"\xf2" + b"[A]\r\n;k=1\r\nk=2\r\n[B]\r\nk=3\r\n")
seed("profile", "ff_and_nul", b"\x8a" + b"[APP]\ndelay=5\xff[APP]\nx=1\n\x00[0]\n0=1\n")
seed("profile", "cut_header", b"\x87" + b"[AP")
seed("profile", "empty", b"\xf4")

# --- root_reply: packetSize selector, then one record per reply
def size_reply(n, addr=2):
    return frame(addr, 11, struct.pack(">I", n))


def block_reply(data, addr=2):
    return frame(addr, 12, data)


END = frame(2, 13, struct.pack(">I", 1000))
blocks = [bytes((i * 3) & 0xFF for i in range(k)) for k in (256, 256, 256, 232)]
seed("root_reply", "transfer_1000", b"\x00" + records(size_reply(1000), *[block_reply(b) for b in blocks], END))
seed("root_reply", "one_byte_file", b"\x01" + records(size_reply(1), block_reply(b"Z"), END))
seed("root_reply", "lrc_error_then_ok",
     b"\x00" + records(size_reply(5)[:-1] + b"\x00", size_reply(5), block_reply(b"12345"), END))
seed("root_reply", "short_reply", b"\x00" + records(b"\x02\x0b\x00"))
seed("root_reply", "no_reply", b"\x00" + records(b""))
seed("root_reply", "block_too_long", b"\x04" + records(size_reply(10), block_reply(b"0123456789ABCDEF"), END))
seed("root_reply", "size_zero_unknown_cmd",
     b"\x00" + records(size_reply(0), frame(2, 0x33, b"?"), frame(2, 12, b""), size_reply(3)))
seed("root_reply", "trailing_and_lead0",
     b"\x00" + records(size_reply(2) + b"\x00", b"\x00" + size_reply(2), block_reply(b"ab"), END + b"\x7f"))
seed("root_reply", "length_field_lies", b"\x00" + records(frame(2, 11, b"\x00\x00\x10"), b"\x02\x0b\xff\xff\x00\x00\x00\x10\xe5"))
seed("root_reply", "end_at_once", b"\x00" + records(END, END))


# --- node_request: data file selector, then one record per turn
def size_query(addr=1):
    return frame(addr, 11)


def block_request(offset, n, addr=1):
    return frame(addr, 12, struct.pack(">IH", offset, n))


def end_request(addr=1):
    return frame(addr, 13)


seed("node_request", "transfer_3000",
     b"\x03" + records(size_query(), *[block_request(o, 1018) for o in (0, 1018, 2036)], end_request()))
seed("node_request", "big_and_past_end",
     b"\x03" + records(block_request(0, 2000), block_request(3000, 16), block_request(2998, 1), block_request(0xFFFFFFFF, 0xFFFF)))
seed("node_request", "missing_file", b"\x00" + records(size_query(), block_request(0, 10), end_request()))
seed("node_request", "empty_file", b"\x01" + records(end_request(), size_query(), block_request(0, 5)))
seed("node_request", "one_byte_file", b"\x02" + records(size_query(7), block_request(0, 1, 0xFF), end_request(0x80)))
seed("node_request", "two_in_one_read", b"\x03" + records(size_query() + end_request()))
seed("node_request", "rejected",
     b"\x03" + records(size_query()[:-1] + b"\x00", frame(1, 0x0E), frame(1, 12, b"\x00\x00"),
                       b"\x01\x0b\x00\x08" + bytes([lrc(b"\x01\x0b\x00\x08")]), b"\x00" + size_query(), b"\x00"))
seed("node_request", "long_record", b"\x03" + records(bytes(300) + size_query()))
seed("node_request", "line_closed", b"\x03" + records(size_query(), b""))


# --- cfg_exchange: one record per module reply
def cb_reply(offset, values):
    return ("ATCB%02XFF" % offset + " ".join("%02X" % v for v in values) + "\r\n").encode()


OK = b"ATOK\r"
seed("cfg_exchange", "whole_block", records(cb_reply(0, range(118)), OK, OK, OK))
seed("cfg_exchange", "halves", records(cb_reply(0, range(59)), cb_reply(59, range(59)), OK, b"ATOK\r\n", b"ER"))
seed("cfg_exchange", "no_answer", b"")
seed("cfg_exchange", "not_atcb", records(b"ATCM00FF00 01\r\n"))
seed("cfg_exchange", "tiny_replies", records(b"ATCB00FF\r\n", b"ATCB01F", b"ATCB0", OK))
seed("cfg_exchange", "lead_zero_long", records(b"\x00" + cb_reply(0, [0x1AB] * 40 + [1] * 80), OK, OK, OK))
seed("cfg_exchange", "spaces", records(b"ATCB00FF" + b" " * 200 + b"\r\n", OK, OK, OK))


# --- result_log: chunk seed byte, then the log as the root writes it (CR LF) or as files
# that power cuts, rotation and hand edits have touched hold it
def start_line(date="2022-12-09,10:15:02"):
    return "~~~~~~~~~~~=[Start Test][%s]~~~~~~~~~~" % date


def result_line(index, succ, size, n_succ, n_fail, start, end, speed, frames, frame_err):
    share = lambda n: "%.2f" % (n * 100.0 / index)
    return ("%d=[log][2022-12-09,10:15:35][state:%s][DataSize:%d][Succ(%d)/%s%%,Fail(%d)/%s%%]"
            "[time:(2022-12-09 %s-2022-12-09 %s),Speed:%.3f Bps][frame:total(%d),err(%d)]"
            % (index, "Succ" if succ else "Error", size, n_succ, share(n_succ), n_fail, share(n_fail),
               start, end, speed, frames, frame_err))


RUN = [start_line(),
       result_line(1, True, 1000, 1, 0, "10:15:05.120", "10:15:35.120", 33.333, 5, 0),
       result_line(2, False, 0, 1, 1, "10:16:05.200", "10:16:06.400", 0.0, 5, 3),
       result_line(3, False, 1000, 2, 1, "10:16:36.500", "10:17:01.500", 40.0, 10, 5),
       result_line(5, True, 1000, 3, 2, "10:17:31.600", "10:18:01.600", 33.333, 15, 8)]
seed("result_log", "run", b"\x00" + "\r\n".join(RUN).encode() + b"\r\n")
seed("result_log", "two_runs_lf", b"\x07" + "\n".join(RUN + RUN).encode() + b"\n")
seed("result_log", "cut_and_glued", b"\x11" + ("\r\n".join(RUN[:3]) + RUN[3][:40] + "\r\n".join(RUN)).encode())
seed("result_log", "damaged", b"\x23" + "\r\n".join([
    "~~~=[Start Test][2022-13-09,10:15:02]~~~", RUN[1].replace("Succ(1)", "Succ(x)"), "", "  \t",
    RUN[2][:-1], RUN[3] + "tail", "# checked by hand", "x" * 4100, RUN[4].replace("33.33", "99.99"),
    RUN[1].replace("1=", "0=")]).encode())
seed("result_log", "no_start_line", b"\x05" + "\r\n".join(RUN[2:]).encode())
seed("result_log", "empty", b"\x00")
# --- report: the report picked (text, CSV, JSON, chart), then the same logs
for name, data in list(SEEDS["result_log"]):
    for pick, form in enumerate(["text", "csv", "json", "svg"]):
        seed("report", name + "_" + form, bytes([pick]) + data[1:])

# --- result_line: the fields of a record, big-endian, in the order the target takes them
seed("result_line", "zeros", bytes(60))
seed("result_line", "ones", b"\xff" * 60)
seed("result_line", "typical", struct.pack(">IBIIIfqq", 41, 1, 39, 2, 1000, 37.975, 520, 6)
     + (1670580905120).to_bytes(6, "big") + (1670580935120).to_bytes(6, "big")
     + (1670580935500).to_bytes(6, "big") + b"\x00\x90")
seed("result_line", "short", b"\x00\x00\x00\x05\x00")

# --- frame_trip: kind, address, fields, then the change and the positions
seed("frame_trip", "size_query", bytes([0, 1, 0x01]))
seed("frame_trip", "block_request", bytes([1, 1]) + struct.pack(">IH", 0x12345678, 1018) + b"\xFF")
seed("frame_trip", "end_request", bytes([2, 0xFF, 0x80]))
seed("frame_trip", "size_reply", bytes([3, 2]) + struct.pack(">I", 3000) + b"\x01")
seed("frame_trip", "end_reply", bytes([4, 2]) + struct.pack(">I", 0xFFFFFFFF) + b"\x7F")
seed("frame_trip", "block_reply_full", bytes([5, 2]) + struct.pack(">H", 1018) + bytes(range(256)) * 4)
seed("frame_trip", "block_reply_empty", bytes([5, 2, 0, 0, 0x10]))
seed("frame_trip", "block_reply_too_long", bytes([5, 2]) + struct.pack(">H", 1019))


# --- sim_module: option byte, then records [module, time step (50 us units, 2 bytes), bytes]
def port(m, step, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    return bytes([m]) + struct.pack(">H", step) + data


seed("sim_module", "frame_each_way", b"\x00" + records(port(0, 0, frame(1, 11)), port(1, 4000, size_reply(3000)),
                                                     port(0, 4000, block_request(0, 256))))
seed("sim_module", "config_exchange", b"\x00" + records(
    port(1, 0, "ATCB00FF\r"), port(1, 2000, "ATCM00" + "5A" * 40 + "\r"), port(1, 2000, "ATXX\r\nATCB7560\r"),
    port(1, 100, "AT"), port(1, 10, "CB0010\r"), port(0, 2000, frame(1, 13)), port(1, 0, frame(2, 13, bytes(4)))))
seed("sim_module", "long_stream_small_packets", b"\x40" + records(*[port(0, 1, bytes(range(i, i + 100))) for i in range(0, 150, 50)]))
seed("sim_module", "shared_no_lbt_collision", b"\x07" + records(port(0, 0, bytes(200)), port(2, 0, bytes(range(200))),
                                                               port(1, 1, b"\x55" * 50), port(3, 30000, b"x")))
seed("sim_module", "fast_faulty_config", b"\x28" + records(port(0, 0, "ATCM00" + "00" * 40 + "\r"), port(0, 0, "ATCB00FF\r"),
                                                          port(0, 65535, "data after the exchange")))


# --- cmdline: arguments separated by zero bytes
seed("cmdline", "program_style", b"\0".join([b"port:ttyS1:115200,n,8,1", b"addr=0x12", b"delay=077", b"packet=1018"]))
seed("cmdline", "bases_and_signs", b"\0".join([b"addr= -1", b"delay:+0X1f", b"addr=0x", b"delay=099", b"packet=-9999999999999999999"]))
seed("cmdline", "keys_inside", b"\0".join([b"xaddr=5,delay:7", b"port=a=b:c", b"packet:", b"=addr", b"nothing"]))


def number_lengths():
    """Logs whose numbers have each length from 1 to 20 digits, for every report.

    Numbers are written through code that branches on their length, at each field of its
    own; the fuzzer finds a length it has not met only now and then. Not seeds of their
    own: run with --lengths DIR and merge DIR into fuzz/corpus/report (-merge=1), which
    keeps those that reach new edges.
    """
    logs = []
    for digits in range(1, 21):
        big = 10 ** (digits - 1)
        n = big + 7 if digits > 1 else 3
        lines = [start_line(),
                 result_line(n, True, big, n - 1, 0, "10:15:05.120", "10:15:35.120", big / 3.0, big, 0),
                 result_line(n + 1, False, 0, n - 1, 1, "10:16:05.200", "10:16:06.400", 0.0, big + 5, big),
                 result_line(n + 2, True, big, n, 1, "10:16:36.500", "10:17:01.500", float(big), 2 * big, big)]
        logs.append(("len%02d" % digits, "\r\n".join(lines) + "\r\n"))
        # One field at a time, the others small, as in logs of long runs.
        fields = [result_line(1, True, big, 1, 0, "10:15:05.120", "10:15:35.120", 33.333, 5, 0),
                  result_line(1, True, 1000, 1, 0, "10:15:05.120", "10:15:35.120", 33.333, big, 0),
                  result_line(2, False, 0, 1, 1, "10:16:05.200", "10:16:06.400", 0.0, big, big - 1 if big > 1 else 1),
                  result_line(n, True, 1000, n, 0, "10:15:05.120", "10:15:35.120", 33.333, 5, 0),
                  result_line(n, False, 1000, 1, n - 1, "10:15:05.120", "10:15:35.120", 33.333, 5, 0)]
        for i, line in enumerate(fields):
            logs.append(("len%02d_field%d" % (digits, i), "\r\n".join([start_line(), line]) + "\r\n"))
    return [(name + "_" + form, bytes([pick]) + log.encode())
            for name, log in logs for pick, form in enumerate(["text", "csv", "json", "svg"])]


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--lengths":
        os.makedirs(sys.argv[2], exist_ok=True)
        for name, data in number_lengths():
            with open(os.path.join(sys.argv[2], name), "wb") as f:
                f.write(data)
        return
    for target, items in SEEDS.items():
        d = os.path.join(HERE, "corpus", target)
        os.makedirs(d, exist_ok=True)
        for name, data in items:
            with open(os.path.join(d, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
