"""examples/dask_messages.py on a LocalCluster of two worker processes (needs the dask extra)."""

import json
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("dask.dataframe")
pytest.importorskip("distributed")
pytest.importorskip("pyarrow")

import tavrin  # noqa: E402  (after the skips: without Dask there is nothing to test)

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "dask_messages.py"


@pytest.fixture
def messages(tmp_path) -> Path:
    # A small sample of varied messages, made here so that the test needs no corpus.
    path = tmp_path / "messages.jsonl"
    texts = ["Meet me at the station at half past six.", "", "Grüße aus Köln! 世界 🎉",
             "The cat sat on the mat. " * 20, "Your order #4521 has shipped.\r\n\tTracking: ZX-99"]
    path.write_text("".join(json.dumps({"text": f"{t} ({i})" if t else t}) + "\n"
                            for i in range(60) for t in texts))
    return path


def test_round_trip_on_two_worker_processes(tmp_path, messages):
    work = tmp_path / "work"
    work.mkdir()
    result = subprocess.run([sys.executable, str(EXAMPLE), str(messages), "--workers", "2", "--partitions", "4",
                             "--work", str(work), "--json"], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    figures = json.loads(result.stdout.splitlines()[-1])
    assert (figures["workers"], figures["messages"], figures["partitions"]) == (2, 300, 4)
    # The identity the workers reported is that of the trained table.
    try:
        tavrin.init("", str(work / "router.json"))
        assert figures["assets"] == f"tavrin {tavrin.__version__}, assets {tavrin.asset_id()}"
    finally:
        tavrin.init()


def test_a_worker_with_other_assets_stops_the_program(tmp_path):
    # In-process workers: the plugin loads the table, and an identity other
    # than the workers' is refused with every worker named.
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        import importlib.util, distributed, tavrin
        found = importlib.util.spec_from_file_location("dask_messages", {str(EXAMPLE)!r})
        example = importlib.util.module_from_spec(found)
        found.loader.exec_module(example)
        tavrin.train("zebra quartz " * 50, {str(tmp_path / "t.json")!r}, quiet=True)
        table = open({str(tmp_path / "t.json")!r}, "rb").read()
        with distributed.LocalCluster(n_workers=1, processes=False, dashboard_address=None) as cluster, \\
                distributed.Client(cluster) as client:
            client.register_plugin(example.TavrinAssets(table), name=example.PLUGIN_NAME)
            assert example.check_same_assets(client, example.asset_identity()) == 1
            print(tavrin.asset_id())
            try:
                example.check_same_assets(client, "tavrin 0, assets 0000000000000000")
            except SystemExit as e:
                print(e)
    """)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    trained_id, refusal, worker_line = result.stdout.splitlines()
    assert refusal == "dask_messages: workers with other assets than tavrin 0, assets 0000000000000000:"
    assert worker_line.startswith("  ") and worker_line.endswith(f": tavrin {tavrin.__version__}, assets {trained_id}")


@pytest.mark.parametrize("how", ["file", "trained"])
def test_round_trip_with_a_dictionary_on_two_worker_processes(tmp_path, messages, how):
    work = tmp_path / "work"
    work.mkdir()
    if how == "file":
        data = (Path(__file__).resolve().parent / "golden_dictionaries" / "trained.tvd").read_bytes()
        (tmp_path / "d.tvd").write_bytes(data)
        choice = ["--dictionary", str(tmp_path / "d.tvd")]
    else:
        choice = ["--train-dictionary"]
    result = subprocess.run([sys.executable, str(EXAMPLE), str(messages), "--workers", "2", "--partitions", "4",
                             "--work", str(work), "--json", *choice], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    figures = json.loads(result.stdout.splitlines()[-1])
    assert (figures["workers"], figures["messages"], figures["partitions"]) == (2, 300, 4)
    if how == "trained":
        data = (work / "messages.tvd").read_bytes()
    # Every worker reported the dictionary, and nothing else was loaded.
    assert figures["assets"] == f"tavrin {tavrin.__version__}, dictionary {tavrin.Dictionary(data).id:016x}"
    assert not (work / "router.json").exists()
