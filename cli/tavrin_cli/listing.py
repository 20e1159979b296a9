"""decompress -l: a line per file from its records, and a total."""

import argparse

import tavrin

from tavrin_cli.descriptors import Input, write_stdout
from tavrin_cli.reading import Listing, list_file
from tavrin_cli.status import for_each_file

LIST_COLUMNS = "{:>8} {:>7} {:>14} {:>14} {:>7}  {:<26} {}"


def print_line(line: str) -> None:
    # A file name that is not UTF-8 goes out as the bytes it is made of.
    write_stdout((line + "\n").encode("utf-8", "surrogateescape"))


def list_row(listing: Listing, name: str) -> str:
    ratio = f"{listing.original / listing.compressed:.3f}" if listing.original else "-"
    if not listing.asset_ids:
        assets = "-"
    elif listing.asset_ids == {tavrin.asset_id()}:
        assets = f"{tavrin.asset_id()} (in use)"
    else:
        assets = " ".join(sorted(listing.asset_ids)) + " (other)"
    return LIST_COLUMNS.format(listing.members, listing.blocks, listing.compressed, listing.original, ratio,
                               assets, name)


def run_list(args: argparse.Namespace) -> int:
    print_line(LIST_COLUMNS.format("Members", "Blocks", "Compressed", "Original", "Ratio", "Assets", "File"))
    total = Listing()

    def list_one(path: str) -> None:
        with Input(path) as source:
            listing = list_file(source)
        print_line(list_row(listing, "-" if path == "-" else path))
        total.add(listing)

    status = for_each_file(args, list_one)
    if len(args.files) > 1:
        print_line(list_row(total, f"({len(args.files)} files)"))
    return status
