"""The shared corpora a run reads: Canterbury documents, short messages, the Brown corpus."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

CANTERBURY_FILES = ["alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"]
SMOKE_FILE = "asyoulik.txt"  # the smallest of the four
SMOKE_MESSAGE_STRIDE = 25  # every 25th message: ~300, all four length buckets present


def load_corpora(corpora: Path, smoke: bool) -> dict[str, Any]:
    canterbury = corpora / "canterbury"
    names = [SMOKE_FILE] if smoke else CANTERBURY_FILES
    documents = [(name, (canterbury / name).read_bytes()) for name in names]
    messages_path = corpora / "messages" / "fortunes.jsonl"
    with open(messages_path, encoding="utf-8") as f:
        messages = [json.loads(line)["text"] for line in f if line.strip()]
    if smoke:
        messages = messages[::SMOKE_MESSAGE_STRIDE]
    brown = sorted((corpora / "brown").glob("*.txt"))
    if not brown:
        raise FileNotFoundError(f"no Brown corpus files in {corpora / 'brown'}")
    return {
        "documents": documents,
        "messages": messages,
        "messages_path": messages_path,
        "brown": brown,
        "canterbury": canterbury,
    }
