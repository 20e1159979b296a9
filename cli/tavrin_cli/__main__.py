"""python -m tavrin_cli runs the tavrin command."""

import sys

from tavrin_cli.command import main

sys.exit(main())
