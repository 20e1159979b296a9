"""Typed use of tavrin: `python -m mypy --strict examples/typed_usage.py` accepts
it with the stubs that are installed with the module.

Each record is compressed on its own, as a database field or a message would be.
"""

import tavrin


def pack(records: list[str]) -> list[bytes]:
    return [tavrin.compress(record) for record in records]


def unpack(streams: list[bytes]) -> list[str]:
    return [tavrin.decompress(stream) for stream in streams]


def main() -> None:
    tavrin.init()  # the embedded vocabulary and router table, silently
    records = [
        "Meet me at the station at half past six.",
        "Your order has been shipped and will arrive on Tuesday.",
        "Grüße aus Köln!",
    ]
    streams = pack(records)
    assert unpack(streams) == records
    # Text may also come as UTF-8 bytes or a bytearray; the stream is the same.
    assert tavrin.compress(bytearray(records[2].encode())) == streams[2]
    # Many at once: the same streams, made on native threads.
    assert tavrin.compress_many(records) == streams
    assert tavrin.decompress_many(streams, threads=2) == records
    for record, stream in zip(records, streams):
        print(f"{len(record.encode()):3d} bytes -> {len(stream):3d}  {record}")


if __name__ == "__main__":
    main()
