#!/usr/bin/env python3
"""The module writer's pattern cells as libopenmpt reads them back: a small
module with cells on chosen rows and channels (gaps between them, a row whose
only cell is on the last channel, fields left out) has each field in the row and
channel it was written to, and nothing anywhere else.

    module_cells_test.py MODULE_WRITER_DIR
"""
import ctypes
import ctypes.util
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import module_writer as mw  # noqa: E402

NOTE, INSTRUMENT, VOLUME_EFFECT, EFFECT, VOLUME, PARAMETER = range(6)
CHANNELS, ROWS = 5, 8

# (row, channel): fields written. libopenmpt counts notes from 1 (C-0), the file from 0.
CELLS = {
    (0, 0): dict(note=48, instrument=1, volume=40),
    (0, 3): dict(note=55, instrument=2),
    (1, 4): dict(note=67, instrument=1, volume=12),
    (2, 1): dict(command=mw.CMD_SPEED, parameter=3),
    (3, 2): dict(note=mw.NOTE_CUT),
    (5, 4): dict(volume=7),
    (6, 1): dict(note=72, instrument=2, volume=64, command=mw.CMD_TEMPO, parameter=150),
}
EXPECTED = {  # field: (libopenmpt command index, value read back for a value written)
    "note": (NOTE, lambda n: n if n >= 120 else n + 1),
    "instrument": (INSTRUMENT, lambda i: i),
    "volume": (VOLUME, lambda v: v),
    "command": (EFFECT, None),
    "parameter": (PARAMETER, lambda p: p),
}


def library():
    lib = ctypes.CDLL(ctypes.util.find_library("openmpt") or "libopenmpt.so.0")
    lib.openmpt_module_create_from_memory2.restype = ctypes.c_void_p
    lib.openmpt_module_create_from_memory2.argtypes = [
        ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
        ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.c_void_p, ctypes.c_void_p]
    for name in ("get_num_channels", "get_num_patterns"):
        getattr(lib, "openmpt_module_" + name).argtypes = [ctypes.c_void_p]
    lib.openmpt_module_get_pattern_num_rows.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    lib.openmpt_module_get_pattern_row_channel_command.restype = ctypes.c_uint8
    lib.openmpt_module_get_pattern_row_channel_command.argtypes = [
        ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int]
    lib.openmpt_module_destroy.argtypes = [ctypes.c_void_p]
    return lib


def main():
    m = mw.Module("cells", CHANNELS)
    m.add_sample(mw.Sample("one", mw.click(), mw.RATE))
    m.add_sample(mw.Sample("two", mw.click(), mw.RATE))
    p = mw.Pattern(ROWS, CHANNELS)
    for (row, channel), fields in CELLS.items():
        p.set(row, channel, **fields)
    m.orders = [m.add_pattern(p)]
    data = m.to_bytes()

    lib = library()
    error = ctypes.c_int(0)
    mod = lib.openmpt_module_create_from_memory2(data, len(data), None, None, None, None,
                                                 ctypes.byref(error), None, None)
    if not mod:
        print("FAIL: libopenmpt does not open the module (error %d)" % error.value)
        return 1
    failures = []
    channels = lib.openmpt_module_get_num_channels(mod)
    if channels < CHANNELS:
        failures.append("%d channels" % channels)
    if lib.openmpt_module_get_num_patterns(mod) != 1 or lib.openmpt_module_get_pattern_num_rows(mod, 0) != ROWS:
        failures.append("not one pattern of %d rows" % ROWS)
    # IT's effect letters are numbered from A = 1; libopenmpt keeps its own numbering, so a
    # written effect is only checked for being there, beside its parameter.
    for row in range(ROWS):
        for channel in range(channels):
            fields = CELLS.get((row, channel), {})
            for field, (command, read) in EXPECTED.items():
                got = lib.openmpt_module_get_pattern_row_channel_command(mod, 0, row, channel, command)
                if field in fields:
                    ok = got != 0 if read is None else got == read(fields[field])
                    want = "a value" if read is None else read(fields[field])
                else:
                    ok, want = got == 0, 0
                if not ok:
                    failures.append("row %d channel %d %s: %d, expected %s" % (row, channel, field, got, want))
    lib.openmpt_module_destroy(mod)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


sys.exit(main())
