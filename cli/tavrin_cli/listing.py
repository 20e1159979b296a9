"""decompress -l: a line per file from its records, and a total."""

import argparse

import tavrin

from tavrin_cli.descriptors import Input, write_stdout
from tavrin_cli.reading import Listing, list_file
from tavrin_cli.status import for_each_file

HEADINGS = ("Members", "Blocks", "Compressed", "Original", "Ratio", "Assets", "Dictionary", "File")
# The least width of each column but the last: one identifier and its note
# fit in 26. A cell that holds several identifiers (a file of members made with
# other assets or dictionaries) widens its column for every line.
LEAST_WIDTHS = (8, 7, 14, 14, 7, 26, 26)
NUMBERS = 5  # the first columns, aligned right


def print_line(line: str) -> None:
    # A file name that is not UTF-8 goes out as the bytes it is made of.
    write_stdout((line + "\n").encode("utf-8", "surrogateescape"))


def print_table(rows: list[tuple[str, ...]]) -> None:
    """Prints the rows in columns as wide as their widest cell needs."""
    widths = [max(least, *(len(row[column]) for row in rows)) for column, least in enumerate(LEAST_WIDTHS)]
    for row in rows:
        cells = [cell.rjust(width) if column < NUMBERS else cell.ljust(width)
                 for column, (cell, width) in enumerate(zip(row, widths))]
        print_line(" ".join(cells[:NUMBERS]) + "  " + " ".join(cells[NUMBERS:]) + " " + row[-1])


def identifiers(ids: set[str], given: str | None, matches: str) -> str:
    """The identifiers of a column, and whether they are all the one given."""
    if not ids:
        return "-"
    if given is None:
        return " ".join(sorted(ids))
    if ids == {given}:
        return f"{given} ({matches})"
    return " ".join(sorted(ids)) + " (other)"


def list_row(listing: Listing, name: str, dictionary: tavrin.Dictionary | None) -> tuple[str, ...]:
    ratio = f"{listing.original / listing.compressed:.3f}" if listing.original else "-"
    assets = identifiers(listing.asset_ids, tavrin.asset_id(), "in use")
    given = None if dictionary is None else f"{dictionary.id:016x}"
    dictionaries = identifiers(listing.dictionary_ids, given, "matches")
    return (str(listing.members), str(listing.blocks), str(listing.compressed), str(listing.original), ratio,
            assets, dictionaries, name)


def run_list(args: argparse.Namespace) -> int:
    """Lists every file, then prints the table: a failed file is reported as it
    comes, on standard error, and has no line."""
    rows: list[tuple[str, ...]] = [HEADINGS]
    total = Listing()

    def list_one(path: str) -> None:
        with Input(path) as source:
            listing = list_file(source)
        rows.append(list_row(listing, "-" if path == "-" else path, args.dictionary))
        total.add(listing)

    status = for_each_file(args, list_one)
    if len(args.files) > 1:
        rows.append(list_row(total, f"({len(args.files)} files)", args.dictionary))
    print_table(rows)
    return status
