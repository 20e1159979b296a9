"""The tavrin command: compress, decompress, test and list tavrin files, and
train a router table or a dictionary, from the shell.

    tavrin [--vocab PATH] [--router PATH] compress [FILE...] [-o OUT | -c] [-f] [-k | --rm] [-B SIZE] [-T N] [--raw]
                                                   [-D NAME.tvd]
    tavrin [--vocab PATH] [--router PATH] decompress [FILE...] [-o OUT | -c] [-f] [-k | --rm] [-T N] [--raw]
                                                     [-D NAME.tvd]
    tavrin [--vocab PATH] [--router PATH] decompress -t FILE... [-D NAME.tvd]   # test: decode and check, write nothing
    tavrin [--vocab PATH] [--router PATH] decompress -l FILE... [-D NAME.tvd]   # list: members, blocks, sizes, assets,
                                                                                # dictionaries
    tavrin [--vocab PATH] [--quiet] train CORPUS [-o OUT.json] [-f]
    tavrin [--quiet] train-dictionary SAMPLE... -o NAME.tvd [-f] [--size SIZE] [--lines | --jsonl FIELD]

compress writes a tavrin file (doc/file_format.md), streaming from its input
to its output in blocks, so memory is bounded by the block size times the
threads whatever the input's size; decompress reads tavrin files, members
joined by cat included. --raw makes and reads a bare stream instead (what
tavrin.compress returns), whole in memory. FILE defaults to standard input
and "-" names it; the text goes to standard output when the input is
standard input or with -c, to the file named with -o, and otherwise, as
zstd does, to FILE.tvr (compress) or to FILE without its .tvr (decompress),
keeping FILE unless --rm (-k, keep, is accepted and is the default). A FILE
that is not a regular file (a named pipe, a device, a socket) gets no name
of its own: it is ignored then, as gzip and zstd ignore it, and read only
with -o or -c. --rm removes a regular FILE once its output file is whole,
never standard input nor a pipe or device, nor after writing to one. An
output file is written under a temporary name in its folder and renamed into
place once whole, with the input's times and permission bits (those the
umask allows, never setuid, setgid or sticky); an existing file is replaced
only with -f. The options before the command may also
follow it. Unlike tavrin.init, which falls back to the embedded asset for a
path it cannot read, the command refuses such a path.

-D codes with a dictionary file (doc/dictionaries.md); a tavrin file records
the dictionary it was made with, and decompress refuses it without that one.
train-dictionary reads every SAMPLE (a whole file, each of its lines with
--lines, or each JSON line's string FIELD with --jsonl), trains a dictionary
of at most SIZE bytes (256 bytes to 16M) and writes it as the other outputs
are written, or to standard output with -o - (never a terminal), and prints
a report line (on standard error when the dictionary goes to standard
output). A JSON string that is not UTF-8 text (a lone surrogate) is refused
with its file and line, status 1.

Progress (bytes in and out, ratio, speed) is one line on standard error,
redrawn while the work lasts more than a second and erased at its end, when
standard error is a terminal and -q is not given; never otherwise.

Exit status: 0 done; 1 the input or the assets were refused (text that is
not UTF-8, a file that is not a tavrin file or is damaged, one made with
other assets, a router file that is not a router table), an output exists
(without -f), memory ran out, or the output was not written in full; 2 a
usage error, or an input that cannot be read (a file named on the command
line, or a closed standard input); 130 interrupted (Ctrl-C), and 129 or 143
ended by SIGHUP or SIGTERM, with the temporary file removed. With several
files, a failed one is reported and the next one is done; the status is the
worst. A reader that goes away (a broken pipe, as with "| head") ends the command
quietly with 1. A bare stream (--raw) has no checksum: decoded with other
assets, or damaged, it may give a wrong text with status 0.

Every other failure is one line on standard error, never a traceback, also
when standard error is closed or full (the line is then lost, never written
into the output).

The package, one concern per module, each depending only on those above it:
    signals      SIGTERM and SIGHUP unwinding the run as Ctrl-C does
    status       exit statuses, CliError, the one-line reports, exit_status
    descriptors  write_all and Input: every byte written, input read in pieces
    outputs      output names, temporary files renamed into place, --rm
    progress     the progress line
    reading      the text and the records of tavrin files
    listing      decompress -l
    compress, decompress, train, train_dictionary    the four commands
    arguments    the options and their parsing
    command      main
"""

import threading

import tavrin

# Every command but one given --vocab needs the embedded vocabulary, which
# takes a few tens of milliseconds to build: a thread builds it, outside the
# interpreter lock, while the interpreter imports the rest of the command.
threading.Thread(target=tavrin._prepare_embedded_vocabulary, name="tavrin-vocabulary").start()

from tavrin_cli.command import main  # after the thread has started, on purpose

__all__ = ["main"]
