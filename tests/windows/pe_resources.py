#!/usr/bin/env python3
"""What Explorer shows of a Windows program, read from its resources.

Prints one line per fact, for the Wine tests to compare:
  types 3 14 16 24          the resource types present (icon, icon group,
                            version information, manifest)
  version KEY=VALUE         each string of the version information
  manifest <one line>       the application manifest, blanks squeezed
Usage: pe_resources.py FILE.exe
"""
import struct
import sys


def sections(pe, pe_offset):
    count = struct.unpack_from("<H", pe, pe_offset + 6)[0]
    optional_size = struct.unpack_from("<H", pe, pe_offset + 20)[0]
    table = pe_offset + 24 + optional_size
    for i in range(count):
        _, vsize, rva, raw_size, raw_ptr = struct.unpack_from("<8sIIII", pe, table + 40 * i)
        yield rva, max(vsize, raw_size), raw_ptr


def resource_root(pe):
    pe_offset = struct.unpack_from("<I", pe, 0x3C)[0]
    if pe[pe_offset:pe_offset + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    optional = pe_offset + 24
    magic = struct.unpack_from("<H", pe, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rva, size = struct.unpack_from("<II", pe, directories + 2 * 8)
    if not rva:
        return None, None
    for s_rva, s_size, raw in sections(pe, pe_offset):
        if s_rva <= rva < s_rva + s_size:
            return raw + (rva - s_rva), (s_rva, raw)
    return None, None


def entries(pe, base, offset):
    named, ids = struct.unpack_from("<HH", pe, offset + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", pe, offset + 16 + 8 * i)
        yield name, target


def leaves(pe, base, offset):
    """Every data leaf under a directory, as (rva, size)."""
    for _, target in entries(pe, base, offset):
        if target & 0x80000000:
            yield from leaves(pe, base, base + (target & 0x7FFFFFFF))
        else:
            rva, size = struct.unpack_from("<II", pe, base + target)
            yield rva, size


def version_strings(data):
    """The String entries of a VS_VERSIONINFO block (UTF-16 keys and values)."""
    text = data.decode("utf-16-le", errors="replace")
    found = {}
    for key in ("CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion",
                "OriginalFilename", "LegalCopyright"):
        at = text.find(key + "\0")
        if at < 0:
            continue
        rest = text[at + len(key) + 1:].lstrip("\0")
        found[key] = rest.split("\0", 1)[0]
    return found


def main():
    pe = open(sys.argv[1], "rb").read()
    base, mapping = resource_root(pe)
    if base is None:
        print("types")
        return
    s_rva, raw = mapping
    types = {}
    for name, target in entries(pe, base, base):
        if target & 0x80000000 and not name & 0x80000000:
            types[name] = list(leaves(pe, base, base + (target & 0x7FFFFFFF)))
    print("types " + " ".join(str(t) for t in sorted(types)))
    for rva, size in types.get(16, [])[:1]:
        for key, value in version_strings(pe[raw + rva - s_rva:raw + rva - s_rva + size]).items():
            print(f"version {key}={value}")
    for rva, size in types.get(24, [])[:1]:
        manifest = pe[raw + rva - s_rva:raw + rva - s_rva + size].decode("utf-8", errors="replace")
        print("manifest " + " ".join(manifest.split()))


main()
