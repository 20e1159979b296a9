"""decompress -l: a line per file from its records, and a total."""

import argparse

import tavrin

from tavrin_cli.descriptors import Input, write_stdout
from tavrin_cli.reading import Listing, list_file
from tavrin_cli.status import for_each_file

LIST_COLUMNS = "{:>8} {:>7} {:>14} {:>14} {:>7}  {:<26} {:<26} {}"


def print_line(line: str) -> None:
    # A file name that is not UTF-8 goes out as the bytes it is made of.
    write_stdout((line + "\n").encode("utf-8", "surrogateescape"))


def identifiers(ids: set[str], given: str | None, matches: str) -> str:
    """The identifiers of a column, and whether they are all the one given."""
    if not ids:
        return "-"
    if given is None:
        return " ".join(sorted(ids))
    if ids == {given}:
        return f"{given} ({matches})"
    return " ".join(sorted(ids)) + " (other)"


def list_row(listing: Listing, name: str, dictionary: tavrin.Dictionary | None) -> str:
    ratio = f"{listing.original / listing.compressed:.3f}" if listing.original else "-"
    assets = identifiers(listing.asset_ids, tavrin.asset_id(), "in use")
    given = None if dictionary is None else f"{dictionary.id:016x}"
    dictionaries = identifiers(listing.dictionary_ids, given, "matches")
    return LIST_COLUMNS.format(listing.members, listing.blocks, listing.compressed, listing.original, ratio,
                               assets, dictionaries, name)


def run_list(args: argparse.Namespace) -> int:
    print_line(LIST_COLUMNS.format("Members", "Blocks", "Compressed", "Original", "Ratio", "Assets", "Dictionary",
                                   "File"))
    total = Listing()

    def list_one(path: str) -> None:
        with Input(path) as source:
            listing = list_file(source)
        print_line(list_row(listing, "-" if path == "-" else path, args.dictionary))
        total.add(listing)

    status = for_each_file(args, list_one)
    if len(args.files) > 1:
        print_line(list_row(total, f"({len(args.files)} files)", args.dictionary))
    return status
