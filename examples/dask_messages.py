"""Compress a Parquet dataset of messages on a Dask cluster, with the same
custom assets or dictionary on every worker, and check the round trip byte
for byte.

    python examples/dask_messages.py [MESSAGES] [--scheduler ADDRESS] [--workers N]
                                     [--router TABLE | --dictionary FILE | --train-dictionary]
                                     [--work DIR] [--limit N] [--partitions N] [--json]

MESSAGES is a Parquet dataset with a "text" column, or a JSON Lines file of
{"text": ...} records, which is written as a Parquet dataset first (default:
the message corpus beside the project, ../shared/corpora/messages/fortunes.jsonl).
Without --router, a router table is trained on the messages. With
--dictionary (a .tvd file) or --train-dictionary (tavrin.train_dictionary on
the messages, written to DIR/messages.tvd), the messages are coded with that
dictionary instead: what pays when the messages share a domain of their own.
The steps:

1. A worker plugin ships the router table, or the dictionary's bytes, to every
   worker, present and future. The table is written to the worker's folder and
   loaded with tavrin.init; the dictionary is loaded once per worker, kept by
   the plugin and used by every task. Every worker then reports the identity of
   its assets or dictionary; any difference stops the program.
2. The text column is read as a Dask DataFrame and compressed per partition
   with compress_many (tavrin's, or the dictionary's) into a binary column,
   written as Parquet.
3. That dataset is read again, decompressed per partition with decompress_many
   and compared with the original text, partition by partition, on the
   workers. Keep the dictionary with the dataset: its streams decode only with
   it.

Without --scheduler it starts a distributed.LocalCluster of N worker processes
(default 2) with one thread each. With --scheduler, the same program runs on a
real cluster: every worker needs the same tavrin version (the identity check
catches a difference), and --work must be a folder that every worker and this
process can reach.
"""

import argparse
import json
import tempfile
import time
from pathlib import Path
from typing import Any

import dask
import dask.dataframe as dd
import distributed
import pandas as pd
import pyarrow as pa

import tavrin

DEFAULT_MESSAGES = Path(__file__).resolve().parent.parent.parent / "shared" / "corpora" / "messages" / "fortunes.jsonl"
PLUGIN_NAME = "tavrin-assets"
DICTIONARY_PLUGIN_NAME = "tavrin-dictionary"
# The column types: streams as Arrow binary, so that Parquet stores them as such.
PACKED = pd.ArrowDtype(pa.binary())
TEXT = pd.StringDtype()


def asset_identity() -> str:
    """The identity of the assets this process has in use: the tavrin version
    and the identifier of the vocabulary and router table (tavrin.asset_id(),
    the one tavrin files record)."""
    return f"tavrin {tavrin.__version__}, assets {tavrin.asset_id()}"


class TavrinAssets(distributed.WorkerPlugin):
    """Puts one router table in use on every worker, including workers that join later."""

    def __init__(self, router_table: bytes) -> None:
        self.router_table = router_table
        self.identity = ""

    def setup(self, worker: distributed.Worker) -> None:
        path = Path(worker.local_directory) / "tavrin_router.json"
        path.write_bytes(self.router_table)
        # init falls back to the embedded table for a path it cannot read, so
        # the file is read back to be sure it is what was shipped.
        if path.read_bytes() != self.router_table:
            raise RuntimeError(f"cannot write the router table to {path}")
        tavrin.init("", str(path))
        self.identity = asset_identity()


def dictionary_identity(dictionary: tavrin.Dictionary) -> str:
    """The identity of a dictionary: the tavrin version and the dictionary's identifier."""
    return f"tavrin {tavrin.__version__}, dictionary {dictionary.id:016x}"


class TavrinDictionary(distributed.WorkerPlugin):
    """Loads one dictionary on every worker, including workers that join later.

    Only the file's bytes travel; each worker loads them once (a few tens of
    milliseconds) and its tasks share the loaded dictionary, which any number
    of threads may use at once.
    """

    def __init__(self, data: bytes) -> None:
        self.data = data
        self.dictionary: tavrin.Dictionary | None = None
        self.identity = ""

    def setup(self, worker: distributed.Worker) -> None:
        self.dictionary = tavrin.Dictionary(self.data)
        self.identity = dictionary_identity(self.dictionary)


def worker_dictionary() -> tavrin.Dictionary:
    """The dictionary the plugin loaded on the worker running this task."""
    plugin = distributed.get_worker().plugins.get(DICTIONARY_PLUGIN_NAME)
    if plugin is None or plugin.dictionary is None:
        raise RuntimeError("no tavrin dictionary on this worker: register TavrinDictionary first")
    return plugin.dictionary


def reported_identity(dask_worker: distributed.Worker, plugin_name: str = PLUGIN_NAME) -> str:
    plugin = dask_worker.plugins.get(plugin_name)
    return plugin.identity if plugin is not None else "no tavrin assets loaded"


def check_same_assets(client: distributed.Client, expected: str, plugin_name: str = PLUGIN_NAME) -> int:
    """Fails loudly unless every worker reports the expected assets; returns the worker count."""
    identities = client.run(reported_identity, plugin_name=plugin_name)
    if not identities:
        raise SystemExit("dask_messages: the cluster has no workers")
    wrong = {worker: identity for worker, identity in identities.items() if identity != expected}
    if wrong:
        lines = "\n".join(f"  {worker}: {identity}" for worker, identity in sorted(wrong.items()))
        raise SystemExit(f"dask_messages: workers with other assets than {expected}:\n{lines}")
    return len(identities)


# One thread per call: the cluster's workers are the parallelism here. The
# batch calls release the interpreter lock, so a worker with several threads
# runs that many partitions at once.
def compress_partition(part: pd.DataFrame) -> pd.DataFrame:
    packed = tavrin.compress_many(part["text"].tolist(), threads=1)
    return pd.DataFrame({"packed": pd.Series(packed, index=part.index, dtype=PACKED)})


def decompress_partition(part: pd.DataFrame) -> pd.DataFrame:
    texts = tavrin.decompress_many(part["packed"].tolist(), threads=1)
    return pd.DataFrame({"text": pd.Series(texts, index=part.index, dtype=TEXT)})


def compress_partition_with_dictionary(part: pd.DataFrame) -> pd.DataFrame:
    packed = worker_dictionary().compress_many(part["text"].tolist(), threads=1)
    return pd.DataFrame({"packed": pd.Series(packed, index=part.index, dtype=PACKED)})


def decompress_partition_with_dictionary(part: pd.DataFrame) -> pd.DataFrame:
    texts = worker_dictionary().decompress_many(part["packed"].tolist(), threads=1)
    return pd.DataFrame({"text": pd.Series(texts, index=part.index, dtype=TEXT)})


def count_differences(original: pd.DataFrame, restored: pd.DataFrame) -> int:
    """Rows whose UTF-8 bytes differ, and rows only one side has."""
    a = [t.encode("utf-8") for t in original["text"].tolist()]
    b = [t.encode("utf-8") for t in restored["text"].tolist()]
    return sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b))


def messages_dataset(source: Path, work: Path, limit: int | None, partitions: int) -> Path:
    """The Parquet dataset to compress: source itself, or the JSON Lines file written as one."""
    if source.suffix != ".jsonl":
        return source
    messages = pd.read_json(source, lines=True)[["text"]]
    if limit is not None:
        messages = messages.head(limit)
    target = work / "messages.parquet"
    dd.from_pandas(messages, npartitions=partitions).to_parquet(target, write_index=False)
    return target


def run(args: argparse.Namespace) -> dict[str, Any]:
    work = Path(args.work)
    dataset = messages_dataset(Path(args.messages), work, args.limit, args.partitions)
    texts = dd.read_parquet(dataset, columns=["text"])
    dictionary = None
    router_table = b""
    if args.dictionary:
        dictionary = tavrin.Dictionary(Path(args.dictionary).read_bytes())
    elif args.train_dictionary:
        dictionary = tavrin.train_dictionary(texts["text"].compute().tolist())
        (work / "messages.tvd").write_bytes(dictionary.as_bytes())
    elif args.router:
        router_table = Path(args.router).read_bytes()
    else:
        corpus = "\n".join(texts["text"].compute().tolist())
        tavrin.train(corpus, str(work / "router.json"), quiet=True)
        router_table = (work / "router.json").read_bytes()

    if args.scheduler:
        cluster = None
        client = distributed.Client(args.scheduler)
    else:
        cluster = distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
        client = distributed.Client(cluster)
    try:
        if dictionary is not None:
            # The streams this process makes with the same dictionary are what
            # every worker's must be.
            identity, plugin_name = dictionary_identity(dictionary), DICTIONARY_PLUGIN_NAME
            client.register_plugin(TavrinDictionary(dictionary.as_bytes()), name=plugin_name)
            compress, decompress = compress_partition_with_dictionary, decompress_partition_with_dictionary
            compress_here = dictionary.compress_many
        else:
            # This process loads the same table: its identity is what every
            # worker must report, and its streams what theirs must be.
            table_here = work / "router_here.json"
            table_here.write_bytes(router_table)
            tavrin.init("", str(table_here))
            identity, plugin_name = asset_identity(), PLUGIN_NAME
            client.register_plugin(TavrinAssets(router_table), name=plugin_name)
            compress, decompress = compress_partition, decompress_partition
            compress_here = tavrin.compress_many
        workers = check_same_assets(client, identity, plugin_name)

        text_bytes = sum(len(t.encode("utf-8")) for t in texts["text"].compute().tolist())
        start = time.perf_counter()
        packed = texts.map_partitions(compress, meta=pd.DataFrame({"packed": pd.Series(dtype=PACKED)}))
        packed.to_parquet(work / "packed.parquet", write_index=False)
        compress_seconds = time.perf_counter() - start
        # The streams are the ones this process makes with the same table.
        first = dd.read_parquet(work / "packed.parquet").partitions[0].compute()["packed"].tolist()
        if first != compress_here(texts.partitions[0].compute()["text"].tolist()):
            raise SystemExit("dask_messages: the workers' streams differ from this process's with the same assets")

        start = time.perf_counter()
        restored = dd.read_parquet(work / "packed.parquet").map_partitions(
            decompress, meta=pd.DataFrame({"text": pd.Series(dtype=TEXT)}))
        originals, results = texts.to_delayed(), restored.to_delayed()
        if len(originals) != len(results):
            raise SystemExit(f"dask_messages: {len(originals)} partitions went in, {len(results)} came back")
        differences = dask.compute(*[dask.delayed(count_differences)(a, b) for a, b in zip(originals, results)])
        decompress_seconds = time.perf_counter() - start
        # Every worker still has the assets it started with.
        check_same_assets(client, identity, plugin_name)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    if sum(differences):
        raise SystemExit(f"dask_messages: {sum(differences)} messages did not come back byte for byte")
    packed_bytes = sum(p.stat().st_size for p in (work / "packed.parquet").glob("*.parquet"))
    return {
        "workers": workers,
        "assets": identity,
        "messages": len(texts),
        "partitions": len(originals),
        "text_bytes": text_bytes,
        "packed_parquet_bytes": packed_bytes,
        "compress_seconds": compress_seconds,
        "decompress_and_compare_seconds": decompress_seconds,
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("messages", nargs="?", default=str(DEFAULT_MESSAGES),
                        help="Parquet dataset with a text column, or a JSON Lines file of messages")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster (default 2)")
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--router", metavar="TABLE", help="router table to use (default: train one on the messages)")
    choice.add_argument("--dictionary", metavar="FILE", help="code with this dictionary (.tvd) instead")
    choice.add_argument("--train-dictionary", action="store_true",
                        help="train a dictionary on the messages (kept as DIR/messages.tvd) and code with it")
    parser.add_argument("--work", metavar="DIR", help="folder for the datasets (default: a temporary one)")
    parser.add_argument("--limit", type=int, help="only the first N messages of a JSON Lines file")
    parser.add_argument("--partitions", type=int, default=8, help="partitions of the dataset made from JSON Lines")
    parser.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        args.work = args.work or scratch
        figures = run(args)
    if args.json:
        print(json.dumps(figures))
        return
    mb = figures["text_bytes"] / 1e6
    print(f"{figures['workers']} workers, all with {figures['assets']}")
    print(f"{figures['messages']} messages ({mb:.2f} MB of text) in {figures['partitions']} partitions: "
          f"compressed to {figures['packed_parquet_bytes'] / 1e6:.2f} MB of Parquet "
          f"in {figures['compress_seconds']:.2f} s; decompressed and compared in "
          f"{figures['decompress_and_compare_seconds']:.2f} s; every message back byte for byte")


if __name__ == "__main__":
    main()
