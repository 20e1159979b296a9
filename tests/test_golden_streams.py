"""The format, pinned: the embedded assets by hash, and the streams of real paragraphs.

tests/golden/streams.json is written by tools/make_golden_streams.py; a
failure here means that streams stored today would not decode, or would
decode differently, after the change.
"""

import hashlib
import importlib.util
import json
from pathlib import Path

import pytest

import tavrin

ROOT = Path(__file__).resolve().parent.parent
GOLDEN = json.loads((ROOT / "tests" / "golden" / "streams.json").read_text(encoding="utf-8"))
ASSET_FILES = ["vocabulary.txt", "router_state.json"]


def load_generator():
    location = importlib.util.spec_from_file_location("make_golden_streams", ROOT / "tools" / "make_golden_streams.py")
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


generator = load_generator()


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def pinned_hashes() -> dict[str, str]:
    """data/SHA256SUMS, as sha256sum writes and checks it."""
    lines = (ROOT / "data" / "SHA256SUMS").read_text().splitlines()
    pairs = [line.split("  ", 1) for line in lines if line and not line.startswith("#")]
    return {name: digest for digest, name in pairs}


# --- The embedded assets ----------------------------------------------------------------------------------

def test_asset_files_match_their_pinned_hashes():
    assert pinned_hashes() == {name: sha256((ROOT / "data" / name).read_bytes()) for name in ASSET_FILES}


def test_module_embeds_the_pinned_assets(internals):
    embedded = {"vocabulary.txt": internals.embedded_vocabulary(),
                "router_state.json": internals.embedded_router_state()}
    assert {name: sha256(data) for name, data in embedded.items()} == pinned_hashes()


# --- Golden streams ---------------------------------------------------------------------------------------

def test_golden_file_holds_the_generators_texts():
    assert GOLDEN["texts"] == generator.PARAGRAPHS
    assert set(GOLDEN["assets"]) == {"embedded", "small"}


@pytest.fixture(params=sorted(GOLDEN["assets"]))
def asset_set(request, tmp_path, embedded_engine):
    """(name, vocabulary file text, pinned entry) with the set in use."""
    vocabulary = generator.load_assets(request.param, tmp_path)
    return request.param, vocabulary, GOLDEN["assets"][request.param]


@pytest.mark.parametrize("name", GOLDEN["texts"])
def test_paragraph_streams(asset_set, name):
    _, _, pinned = asset_set
    text, stream = GOLDEN["texts"][name], bytes.fromhex(pinned["streams"][name])
    assert tavrin.compress(text).hex() == stream.hex()
    assert tavrin.decompress(stream) == text


def test_stream_of_every_vocabulary_entry(asset_set):
    # A line moved in the vocabulary file changes ids but not this sorted text; a router row changed changes
    # the predictions in a context that the text (every entry of the file once) visits.
    _, vocabulary, pinned = asset_set
    text = generator.vocabulary_text(vocabulary)
    packed = tavrin.compress(text)
    assert sha256(packed) == pinned["vocabulary_text_sha256"]
    assert tavrin.decompress(packed) == text


@pytest.mark.parametrize("order", generator.GRID_ORDERS)
def test_stream_through_every_row_of_the_embedded_table(tmp_path, embedded_engine, order):
    # Made-up words of known experts that ask every row of the table for 32 predictions: a row whose
    # predictions change changes the stream.
    generator.load_assets("router_grid", tmp_path)
    text = generator.grid_text(order)
    packed = tavrin.compress(text)
    assert sha256(packed) == GOLDEN["router_grid_sha256"][order]
    assert tavrin.decompress(packed) == text


def test_small_assets_train_the_pinned_table(tmp_path, embedded_engine):
    generator.load_assets("small", tmp_path)
    assert sha256((tmp_path / "small_router.json").read_bytes()) == GOLDEN["assets"]["small"]["router_sha256"]
