#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ (run from anywhere).

Each seed is a meaningful input in the target's own input format: real entry
lines in German and English form, the edge result codes, dates and times as the
two locales write them, and whole client runs for the message-sequence target
(encoded the way libFuzzer's FuzzedDataProvider reads them back)."""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


# --- fuzz_entry_lines: option byte (1 English, 2 during the call, 4 as bytes), then lines ---
def entry_lines():
    german = ("/TOOLS\t0\t05.03.2024\t14:07:09\n"
              "/ZDATASCR\t\t01.01.2000\t00:00:00\n"
              "BRIEF.TXT\t1.024\t05.03.2024\t14:07:09\n"
              "ZARSCR32.EXE\t1.234.567\t31.12.1999\t23:59:59")
    english = ("/TOOLS\t0\t12/31/99\t2:07 PM\n"
               "README.TXT\t1024\t3/5/2024\t2:07:09 PM\n"
               "/DOCS\t4.096\t1/1/2000\t12:00:00 AM")
    write("fuzz_entry_lines", "german-listing", b"\x00" + german.encode())
    write("fuzz_entry_lines", "english-listing-during-call", b"\x03" + english.encode())
    write("fuzz_entry_lines", "umlauts-as-bytes", b"\x04" + "Grüße.txt\t3\t29.02.2024\t08:15\n/Ordner\t\t\t".encode())
    write("fuzz_entry_lines", "odd-fields", b"\x02" + (
        "no tab at all\n12:00:00\nA\t+-5\t\t\nB\t2.147.483.648\t\t\nC\t2.147.483.647\t\t\n"
        "D\t-5\t\t\nE\t1,5\t\t\nF\t1\t05.03.2024\t12:00:00\tX\n\t\t\t\n\n"
        "G\t1\t31.12.1899\t12:00:00\nH\t1\t25.12.1899\t18:00").encode())
    write("fuzz_entry_lines", "order-2121", b"\x00" + b"F1\t1\t\t\n/D1\t\t\t\nF2\t2\t\t\n/D2\t\t\t")


# --- fuzz_result_decoding: code (LE), options (1 busy, 2 error first), text answers ---
def answer(result, kind, text=b""):
    return struct.pack("<iBB", result, kind, len(text)) + text


def result_decoding():
    cases = {
        "zero": (0, 0, b""), "class1-first": (65536, 1, b""), "minus-one": (-1, 2, b""),
        "minus-65536": (-65536, 1, b""), "most-negative": (-0x80000000, 0, b""),
        "class2": (0x20000, 3, b""), "dos-access-denied": (0x4001E, 1, b""),
        "class4-unlisted": (0x40002, 0, b""), "class4-last": (0x4FFFF, 0, b""),
        "class5-busy": (0x5FFFF, 1, b""), "class6-first": (0x60000, 1, b""),
        "class3-text": (0x30007, 1, answer(0, 0, "Modem nicht bereit".encode())),
        "class3-failed-query": (0x30007, 0, answer(0x4001F, 0, b"unused")),
        "class3-top-bit": (0x38001, 0, answer(0, 0, b"hoch")),
        "class3-nested": (0x30007, 0, answer(0x30009, 4) + answer(0x30009, 4)),
        "class3-number-answer": (0x3FFFF, 0, answer(65536, 1, b"12")),
        "class3-list-answer": (0x30001, 0, answer(0, 5, b"abc")),
        "class3-wrong-shape": (0x30001, 0, answer(0, 6)),
    }
    for name, (code, options, rest) in cases.items():
        write("fuzz_result_decoding", name, struct.pack("<iB", code, options) + rest)


# --- fuzz_date_time: the text itself ---
def date_time():
    for index, text in enumerate(["05.03.2024", "12/31/99", "14:07:09", "2:07 PM", "29.02.2024",
                                  " 1.1.0001 ", "31.12.9999", "3/5/2024", "12:00 AM", "23:59:59.999",
                                  "0:00", "25.12.1899", "12:07:09 nachm."]):
        write("fuzz_date_time", f"text-{index:02d}", text)
    write("fuzz_date_time", "value-noon-2024", struct.pack("<d", 45356.5))
    write("fuzz_date_time", "value-before-day-zero", struct.pack("<d", -5.25))


# --- fuzz_put_message_sequences: FuzzedDataProvider takes integers from the back,
# strings from the front ---
class Provider:
    def __init__(self):
        self.front, self.back = bytearray(), bytearray()

    def range(self, low, high, value):
        span, result, offset, taken = high - low, value - low, 0, []
        while offset < 64 and (span >> offset) > 0:
            taken.append(result & 0xFF)
            result >>= 8
            offset += 8
        self.back += bytes(reversed(taken))  # the first byte read is the most significant

    def int(self, bits, value, signed=True):
        low = -(1 << (bits - 1)) if signed else 0
        self.range(low, low + (1 << bits) - 1, value)

    def bool(self, value):
        self.back.append(1 if value else 0)

    def string(self, text):
        self.front += text.encode().replace(b"\\", b"\\\\") + b"\\;"

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


NUMBERS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 263, 264, 0, -1, 11, 262, 265, -32768, 32767]


class Run:
    """Writes the harness's choices in the order it reads them."""

    def __init__(self):
        self.p = Provider()

    def variant(self, value):
        if value is None:
            self.p.range(0, 7, 0)
        elif isinstance(value, str):
            self.p.range(0, 7, 1)
            self.p.string(value)
        else:
            self.p.range(0, 7, 2)
            self.p.int(32, value)

    def message(self, number, lparam=0, vparam=None, presult=0):
        self.p.bool(True)
        self.p.range(0, len(NUMBERS) - 1, NUMBERS.index(number))
        self.p.bool(lparam == 0)
        if lparam:
            self.p.int(32, lparam)
        self.variant(vparam)
        self.p.int(32, presult)

    def react(self, now=(), later=()):
        """Messages the server sends inside a call (or while released) and for later."""
        self.p.range(0, 2, len(now))
        for m in now:
            self.message(*m)
        self.p.range(0, 2, len(later))
        for m in later:
            self.message(*m)

    def call(self, now=(), later=(), result=0, value=None, getinfo=False):
        """One server call: messages inside it and for later, then its answer."""
        self.react(now, later)
        self.p.range(0, 31, 1)  # a reply of the right shape
        self.p.bool(False)
        self.p.int(32, result)
        if getinfo:
            self.variant(value)

    def status(self, value=0):
        self.call(getinfo=True, value=value)

    def op(self, number):
        self.p.range(0, 9, number)

    def request(self, which, text=""):
        self.op(3)
        self.p.range(0, 7, which)
        self.p.string(text)

    def query(self, which):
        self.op(4)
        self.p.range(0, 6, which)


def put_message_sequences():
    # The demo's run: connect, name, listing, download with an error, hang up, then
    # the control goes while the server still talks to the callback object.
    r = Run()
    r.call()  # SetClientId
    r.request(0, "0911 123456")
    r.p.int(8, 1, signed=False)  # Connect's options
    r.status()
    r.call(later=[(3,)])
    r.op(2)  # deliver: connected
    r.query(4)
    r.status()
    r.call(getinfo=True, value="ZARNIK DEMO")
    r.request(4)
    r.status()
    r.call(now=[(1, 0, "TOOLS\t0\t05.03.2024\t14:07:09"), (2, 0, "ZARSCR32.EXE\t1.234.567\t31.12.1999\t23:59:59")],
           later=[(10,)])
    r.op(2)
    for _ in range(3):
        r.op(5)
    r.request(7, "ZARSCR32.EXE")
    r.p.bool(False)  # copy, not move
    r.status()
    r.call(later=[(5, 0x4001F, "Datei nicht gefunden")])
    r.op(2)
    r.request(1)
    r.call(later=[(4,)])
    r.op(8)  # destroy; the server sends on while it is released
    r.react(now=[(2, 0, "LATE.TXT\t1\t\t"), (263, 0, None, 7)])
    r.op(0)  # a completion to the callback object that outlived its control
    r.message(3)
    write("fuzz_put_message_sequences", "demo-run", r.p.data())

    # A request refused with a class-3 code whose text query answers class 3 again.
    r = Run()
    r.call()
    r.request(5, "C:\\TEMP")
    r.call(result=0x30007)
    r.call(getinfo=True, result=0x30009, value=None)
    r.op(6)
    r.p.range(0, 4, 0)  # IsBusy
    r.status(5)
    write("fuzz_put_message_sequences", "class3-request", r.p.data())

    # Messages with every kind of parameter, questions and unknown numbers.
    r = Run()
    r.call()
    for m in [(263, 0, None, 1), (264, 0, "x", 2), (0, 5, "x", 3), (3, 0x4001E, "DOS"), (4,), (10,),
              (9, -1, 12345), (1, 0, "/A\t\t\t"), (2, 0, 42)]:
        r.op(0)
        r.message(*m)
    r.op(5)
    r.op(5)
    r.op(5)
    write("fuzz_put_message_sequences", "message-table", r.p.data())


entry_lines()
result_decoding()
date_time()
put_message_sequences()
