"""Router training: the table it writes, what it prints, and what it installs."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import tavrin

from conftest import ONES_TABLE, run_python

BANNER = "--- ROUTER TRAINING PHASE STARTED (2nd-Order Markov) ---\n"


def done(path) -> str:
    return f"Training completed. Saved pre-trained matrix to '{path}'.\n\n"


@pytest.fixture
def vocab(internals):
    return internals.load_vocabulary("")


def expert(vocab, word: bytes) -> int:
    return vocab.find_id(word) // vocab.expert_capacity


def test_default_output_in_working_directory(tmp_path, capfd, embedded_engine, monkeypatch):
    monkeypatch.chdir(tmp_path)
    tavrin.train("hello world")
    out = capfd.readouterr().out
    assert out == BANNER + done("router_stateless_v5_2nd_order.json")
    assert (tmp_path / "router_stateless_v5_2nd_order.json").is_file()


def test_empty_corpus_gives_all_ones(tmp_path, capfd, embedded_engine):
    out = tmp_path / "t.json"
    tavrin.train("", str(out))
    assert out.read_text() == ONES_TABLE and len(ONES_TABLE) == 67_649


@pytest.mark.parametrize("ids", [[], [2500], [2500, 30_000], [2500, 30_000, 61_500], [30_000, 30_000, 30_000]])
def test_counts_of_short_corpora(internals, vocab, tmp_path, ids):
    # Words of distinct experts; each token counts once in its context.
    # No row comes near the rescale, so the table is all ones plus one per (p2, p1, e) step.
    words = [vocab.id_to_token[i] for i in ids]
    state = internals.train_router(b" ".join(words), vocab, str(tmp_path / "t.json"))
    expected = [1] * 32 ** 3
    p2 = p1 = 0
    for i in ids:
        e = i // vocab.expert_capacity
        expected[(p2 * 32 + p1) * 32 + e] += 1
        p2, p1 = p1, e
    assert list(state.counts) == expected


def test_unknown_token_counts_as_the_last_expert(internals, vocab, tmp_path):
    state = internals.train_router(b"#@!", vocab, str(tmp_path / "t.json"))
    assert state.row(0, 0)[31] == 2 and sum(state.counts) == 32 ** 3 + 1


def test_long_corpus_keeps_row_invariants(internals, vocab, tmp_path):
    state = internals.train_router(b"the cat sat on the mat. " * 5000, vocab, str(tmp_path / "t.json"))
    assert min(state.counts) >= 1
    assert max(sum(state.row(p2, p1)) for p2 in range(32) for p1 in range(32)) <= 1024


def test_file_corpus_is_read_in_binary(tmp_path, embedded_engine):
    corpus = tmp_path / "corpus.txt"
    corpus.write_bytes(b"line one\r\nline two\r\n" * 50)
    by_path, by_text = tmp_path / "a.json", tmp_path / "b.json"
    tavrin.train(str(corpus), str(by_path), quiet=True)
    tavrin.train(corpus.read_bytes(), str(by_text), quiet=True)
    assert by_path.read_bytes() == by_text.read_bytes()


def test_training_twice_writes_identical_files_and_installs_the_table(tmp_path, embedded_engine):
    text = "It was a bright cold day in April, and the clocks were striking thirteen. " * 40
    first, second = tmp_path / "1.json", tmp_path / "2.json"
    tavrin.train(text, str(first), quiet=True)
    packed = tavrin.compress(text)
    tavrin.init("", "", True)
    tavrin.train(text, str(second), quiet=True)
    assert first.read_bytes() == second.read_bytes()
    assert tavrin.compress(text) == packed
    assert tavrin.decompress(packed) == text
    tavrin.init()
    tavrin.init("", str(first))
    assert tavrin.decompress(packed) == text


def test_quiet_training_prints_nothing(tmp_path, capfd, embedded_engine):
    tavrin.train("some text", str(tmp_path / "q.json"), quiet=True)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("where", ["missing folder", "directory"])
def test_unwritable_output_keeps_the_old_table(tmp_path, capfd, embedded_engine, where):
    text = "the old table stays in use"
    before = tavrin.compress(text)
    target = tmp_path / "no" / "such.json" if where == "missing folder" else tmp_path
    with pytest.raises(RuntimeError, match=f"^Cannot write router state to: {target}$"):
        tavrin.train("the the the " * 100, str(target))
    assert capfd.readouterr().out == BANNER
    assert tavrin.compress(text) == before


def test_corpus_path_errors(tmp_path, embedded_engine):
    with pytest.raises(RuntimeError, match="^Cannot open corpus file: "):
        tavrin.train(str(tmp_path), str(tmp_path / "out.json"), quiet=True)
    if os.geteuid() != 0:
        locked = tmp_path / "locked.txt"
        locked.write_text("secret")
        locked.chmod(0)
        with pytest.raises(RuntimeError, match="^Cannot open corpus file: "):
            tavrin.train(str(locked), str(tmp_path / "out.json"), quiet=True)


@pytest.mark.parametrize("corpus", ["x" * 5000 + "/y", "a\x00b", "word/" * 2000])
def test_long_or_odd_strings_are_corpora_not_paths(tmp_path, corpus, embedded_engine):
    out = tmp_path / "o.json"
    tavrin.train(corpus, str(out), quiet=True)
    assert out.is_file()


def write_fails(target) -> str:
    return f"^Cannot write router state to: {re.escape(str(target))}$"


def test_output_to_a_full_device_is_an_error(capfd, embedded_engine):
    text = "the old table stays in use"
    before = tavrin.compress(text)
    with pytest.raises(RuntimeError, match=write_fails("/dev/full")):
        tavrin.train("the the the " * 100, "/dev/full")
    assert capfd.readouterr().out == BANNER
    assert tavrin.compress(text) == before


def test_cut_output_file_is_an_error_and_removed(tmp_path):
    # A file size limit below the table's 67,649 bytes cuts the write as a
    # full disk does; the limit's signal is ignored so that write fails instead.
    out = tmp_path / "cut.json"
    result = run_python(f"""
        import resource, signal, tavrin
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        before = tavrin.compress("the old table stays in use")
        resource.setrlimit(resource.RLIMIT_FSIZE, (30_000, resource.RLIM_INFINITY))
        try:
            tavrin.train("the the the " * 100, {str(out)!r}, quiet=True)
        except RuntimeError as e:
            print(e)
        assert tavrin.compress("the old table stays in use") == before
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"Cannot write router state to: {out}\n"
    assert not out.exists()


def test_cli_train_to_a_full_device_exits_1(tmp_path):
    corpus = tmp_path / "corpus.txt"
    corpus.write_text("the cat sat on the mat. " * 100)
    result = subprocess.run([sys.executable, "-m", "tavrin_cli", "train", str(corpus), "-o", "/dev/full"],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 1
    assert result.stdout == BANNER
    assert result.stderr == "tavrin: train failed: Cannot write router state to: /dev/full\n"


@pytest.mark.parametrize("path", ["o\x00x.json", b"o\x00x.json", "o\x00"])
def test_output_path_with_a_nul_names_no_file(tmp_path, embedded_engine, monkeypatch, path):
    # The error shows the NUL as \x00; neither the part before it nor anything
    # else is written.
    monkeypatch.chdir(tmp_path)
    shown = os.fsdecode(path).replace("\x00", "\\x00")
    with pytest.raises(RuntimeError, match=write_fails(shown)):
        tavrin.train("some text", path, quiet=True)
    assert list(tmp_path.iterdir()) == []
