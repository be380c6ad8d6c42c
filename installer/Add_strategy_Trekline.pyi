"""Adds the Trekline strategy to the host's page and script when imported.

Importing the module finds "index.html" and "scripts.js" (in the frozen
host's data folder ``sys._MEIPASS``, else beside this module) and inserts
the strategy-menu entry, the two option menus, the show/hide function and
its set-up call. Every problem is printed as one line; the import succeeds.
"""

from collections.abc import Iterable
from os import PathLike

base_path: str
"""The folder that holds the host's page and script."""
file_path_html: str
"""The host's page, "index.html" in ``base_path``."""
file_path_js: str
"""The host's script, "scripts.js" in ``base_path``."""

code1: str
"""The strategy-menu entry "Trekline"."""
code2: str
"""The round's-length and betting-option menus in their hidden containers."""
code3: str
"""The call that sets up ``toggleTreklineOptions``."""
code4: str
"""The function ``toggleTreklineOptions`` that shows the option menus only
while Trekline is selected (its closing lines come from the host's script)."""

def add_code_after_line(file_path: str | PathLike[str], code_to_add: str, target_line: str) -> None:
    """Insert ``code_to_add`` right after the first line that contains
    ``target_line``; that line loses its line break.

    Never raises: prints "Target line '...' not found in file. Code not
    added." or "An error occurred: ..." instead, and leaves the file as it was.
    """

def add_code_after_two_lines(file_path: str | PathLike[str], code_to_add: str, target_line: str) -> None:
    """Insert a copy of the line after the first line that contains
    ``target_line``, then ``code_to_add``; the copied line stays in its own
    place too.

    Never raises: prints one line instead, as ``add_code_after_line`` does.
    """

def add_code_after_three_lines(file_path: str | PathLike[str], code_to_add: str, target_line: str) -> None:
    """Insert copies of the three lines after the first line that contains
    ``target_line`` (fewer near the end of the file), then ``code_to_add``;
    the copied lines stay in their own place too.

    Never raises: prints one line instead, as ``add_code_after_line`` does.
    """

def delete_blocks_from_html_file(file_path: str | PathLike[str], start_markers: Iterable[str]) -> None:
    """Remove every block of lines that starts at a line containing one of
    ``start_markers`` and ends at the line where the "<div" and "</div>"
    counted from its first line are balanced (or at the end of the file).

    The file is always rewritten. Failures are raised, nothing is printed.
    """

def delete_blocks_from_js_file(file_path: str | PathLike[str], start_markers: Iterable[str]) -> None:
    """Remove every block of lines that starts at a line containing one of
    ``start_markers`` and ends at the line where the braces counted from its
    first line are balanced (or at the end of the file).

    The file is always rewritten. Failures are raised, nothing is printed.
    """
