"""The layout of a ".pgf" cache container, for the scripts that write caches
and the tests that read them (the C++ reader has its own copy in
cache/cache_format.h). Every offset is from the start of the file."""

CONTAINER_SIZE = 0x40000000          # a complete container: 1 GiB
FIRST_BLOCK_OFFSET = 1836            # bytes before it form a header not read
BLOCK_HEADER_SIZE = 1616
PAYLOAD_SIZE = 0x200000              # one 2 MiB piece of a title
BLOCK_STRIDE = BLOCK_HEADER_SIZE + PAYLOAD_SIZE
WHOLE_BLOCKS = 511                   # blocks 0..510; position 511 runs into the index

# Block header fields: title id (NUL-ended unless 20 bytes long) and the
# little-endian piece number.
BLOCK_ID_OFFSET = 40
ID_SIZE = 20
PIECE_NUMBER_OFFSET = BLOCK_ID_OFFSET + ID_SIZE

# The index grows from the end of the file towards its start: slot k ends
# k * INDEX_SLOT_SIZE bytes before the end. A slot starts with the magic and
# the id and ends with the URL field, whose first URL_READ_SIZE bytes hold
# the address the title's name is cut from.
INDEX_SLOT_SIZE = 9500
SLOT_MAGIC = b"IDIX"
SLOT_ID_OFFSET = 4
URL_FIELD_SIZE = 1024
URL_FIELD_OFFSET = INDEX_SLOT_SIZE - URL_FIELD_SIZE
URL_READ_SIZE = 256

# Payload starts that mark the first piece of a title.
REAL_MEDIA_START = b".RMF"
ASF_START = bytes.fromhex("3026B2758E66CF11")
FLV_START = b"FLV"

assert BLOCK_STRIDE == 2098768
assert URL_FIELD_OFFSET == 8476


def block_offset(k):
    return FIRST_BLOCK_OFFSET + k * BLOCK_STRIDE


def payload_offset(k):
    return block_offset(k) + BLOCK_HEADER_SIZE


def slot_offset(k, container_size=CONTAINER_SIZE):
    return container_size - (k + 1) * INDEX_SLOT_SIZE
