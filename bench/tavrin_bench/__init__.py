"""tavrin's benchmark, one concern per module; bench/run.py runs it.

- peers: the compressors measured and their round-trip check;
- timing: best times and per-call latencies;
- memory: peak resident memory of one operation, in a fresh child process;
- corpora: the shared texts the runs read;
- documents, messages, batch, scaling, files, domains: the parts of a run;
- goals: the goals judged on the figures of a run;
- report: results.md, the plots, and the notes on method.
"""

from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parent.parent.parent
MB = 1_000_000  # MB/s and scaling sizes are decimal megabytes of original text
