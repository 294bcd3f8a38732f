"""JUCE's own text and binary formats, as the standalone app writes them.

- MemoryBlock::toBase64Encoding / fromBase64Encoding: "<byte count>." followed
  by one character per six bits, least significant bits first, from JUCE's own
  table (not the standard Base64 alphabet).
- ValueTree::writeToStream / readFromData: type name, properties (name + var),
  children, recursively.
"""

import struct

_TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
_INDEX = {c: i for i, c in enumerate(_TABLE)}


def juce_base64_encode(data: bytes) -> str:
    bits = int.from_bytes(data, "little")
    num_chars = (len(data) * 8 + 5) // 6
    return "%d." % len(data) + "".join(_TABLE[(bits >> (6 * i)) & 63] for i in range(num_chars))


def juce_base64_decode(text: str):
    """Returns the bytes, or None where JUCE's decoder returns false (no dot)."""
    dot = text.find(".")
    if dot < 0:
        return None
    # JUCE reads the count with String::getIntValue: leading digits, else 0.
    head = text[:dot].strip()
    sign = -1 if head.startswith("-") else 1
    digits = ""
    for ch in head.lstrip("+-"):
        if not ch.isdigit():
            break
        digits += ch
    size = sign * int(digits) if digits else 0
    if size <= 0:
        return b""
    bits = 0
    pos = 0
    for ch in text[dot + 1:]:
        if ch in _INDEX:
            if pos < size * 8:
                bits |= _INDEX[ch] << pos
            pos += 6
    bits &= (1 << (size * 8)) - 1
    return bits.to_bytes(size, "little")


# --- ValueTree binary format -------------------------------------------------

INT, BOOL_TRUE, BOOL_FALSE, DOUBLE, STRING, INT64 = 1, 2, 3, 4, 5, 6


class Tree:
    def __init__(self, type_name, props=None, children=None):
        self.type = type_name
        # A list of (name, value) keeps JUCE's property order for byte-exact writes.
        self.props = list(props or [])
        self.children = list(children or [])

    def get(self, name, default=None):
        for key, value in self.props:
            if key == name:
                return value
        return default

    def set(self, name, value):
        for i, (key, _) in enumerate(self.props):
            if key == name:
                self.props[i] = (name, value)
                return
        self.props.append((name, value))

    def remove(self, name):
        self.props = [(k, v) for k, v in self.props if k != name]

    def child_with(self, prop, value):
        for child in self.children:
            if child.get(prop) == value:
                return child
        return None

    def __repr__(self):
        return "Tree(%r, %r, %r)" % (self.type, self.props, self.children)


class Double(float):
    """A value written as a JUCE double even when it is a whole number."""


def _compressed_int(value: int) -> bytes:
    un = abs(value)
    body = b""
    while un > 0:
        body += bytes([un & 0xFF])
        un >>= 8
    head = len(body) | (0x80 if value < 0 else 0)
    return bytes([head]) + body


def _string(text: str) -> bytes:
    return text.encode("utf-8") + b"\0"


def _var(value) -> bytes:
    if isinstance(value, bool):
        return _compressed_int(1) + bytes([BOOL_TRUE if value else BOOL_FALSE])
    if isinstance(value, float):
        return _compressed_int(9) + bytes([DOUBLE]) + struct.pack("<d", value)
    if isinstance(value, int):
        if -2**31 <= value < 2**31:
            return _compressed_int(5) + bytes([INT]) + struct.pack("<i", value)
        return _compressed_int(9) + bytes([INT64]) + struct.pack("<q", value)
    if isinstance(value, str):
        raw = _string(value)
        return _compressed_int(len(raw) + 1) + bytes([STRING]) + raw
    raise TypeError("no JUCE var for %r" % (value,))


def write_tree(tree: Tree) -> bytes:
    out = _string(tree.type) + _compressed_int(len(tree.props))
    for name, value in tree.props:
        out += _string(name) + _var(value)
    out += _compressed_int(len(tree.children))
    for child in tree.children:
        out += write_tree(child)
    return out


class _Reader:
    def __init__(self, data: bytes):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated value tree")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def string(self):
        end = self.data.find(b"\0", self.pos)
        if end < 0:
            raise ValueError("unterminated string")
        text = self.data[self.pos:end].decode("utf-8")
        self.pos = end + 1
        return text

    def compressed_int(self):
        head = self.take(1)[0]
        n = head & 0x7F
        if n > 4:
            raise ValueError("bad compressed int")
        value = int.from_bytes(self.take(n), "little") if n else 0
        return -value if head & 0x80 else value

    def var(self):
        size = self.compressed_int()
        if size <= 0:
            return None
        body = self.take(size)
        marker, payload = body[0], body[1:]
        if marker == INT:
            return struct.unpack("<i", payload[:4])[0]
        if marker == INT64:
            return struct.unpack("<q", payload[:8])[0]
        if marker == DOUBLE:
            return Double(struct.unpack("<d", payload[:8])[0])
        if marker == BOOL_TRUE:
            return True
        if marker == BOOL_FALSE:
            return False
        if marker == STRING:
            return payload.split(b"\0", 1)[0].decode("utf-8")
        return ("raw", marker, payload)

    def tree(self):
        type_name = self.string()
        if not type_name:
            raise ValueError("empty tree type")
        props = [(self.string(), self.var()) for _ in range(self.compressed_int())]
        children = [self.tree() for _ in range(self.compressed_int())]
        return Tree(type_name, props, children)


def read_tree(data: bytes) -> Tree:
    return _Reader(data).tree()


def param_values(tree: Tree) -> dict:
    """{"a": 1.0, ...} from the "PARAM" children of a saved state."""
    return {child.get("id"): child.get("value") for child in tree.children}
