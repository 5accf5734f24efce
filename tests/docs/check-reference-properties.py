#!/usr/bin/env python3
"""Fails when the libraries use an installer property that docs/reference.md does not list.

Collects every property the libraries (moxCabinet without its decoder, zdDialog, tqCustom and the
session library they share) read, set, test in a condition or expand in formatted text:
  - literal names given to GetSessionProperty, SetSessionProperty and EvaluateCondition;
  - the named constants those calls take (PROPERTY_*, CONDITION_*, HANDOFF_*, *_PROPERTY, and the
    list of tqSetDefaults' verbatim properties);
  - every [NAME] inside a string literal, which FormatText expands;
  - names built at run time, matched by the argument text in COMPUTED below.
A call whose argument is none of these fails too, so that a new way of naming a property is looked
at (and its property documented) instead of slipping past.

usage: check-reference-properties.py SOURCE_DIR
"""
import pathlib
import re
import sys

# Argument texts of property calls whose name is computed, with the reference's row for them.
COMPUTED = {
    'InUpperCase(feature) + "_TQDEFAULTS"': "<FEATURE>_TQDEFAULTS",
    "name": "<Directory_>",  # Directory_ of zdCabinet (planning, moxInitFolders), record values (zdDialog)
    "row.directoryProperty": "<Directory_>",
    "folderProperty": "<FolderProperty>",
    "property": None,  # the loop over VERBATIM_DEFAULTS and the hand-off: constants collected below
}
# A value name of the machine record that zdDialog turns into a property (the "name" of its loop).
RECORD_MIRROR_ROW = "<machine record value>"
CONDITION_WORDS = {"NOT", "AND", "OR", "XOR", "EQV", "IMP", "ALL"}

CALL = re.compile(r'\b(GetSessionProperty|SetSessionProperty|EvaluateCondition)\(\s*([^,()]*(?:\([^)]*\)[^,()]*)?)')
CONSTANT = re.compile(r'\b((?:PROPERTY|CONDITION|HANDOFF)_[A-Z0-9_]+|[A-Z0-9_]+_PROPERTY)\b(?:\[\])?\s*=\s*"([^"]+)"')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
BRACKETED = re.compile(r"\[([A-Za-z_][A-Za-z0-9_.]*)\]")


def library_sources(source_dir):
    root = source_dir / "Executables"
    for folder in ("moxCabinet", "zdDialog", "tqCustom", "session"):
        for path in sorted((root / folder).glob("*")):
            if path.suffix in (".cpp", ".h"):
                yield path


def code_only(text):
    """The text without // comments, so that names in explanations do not count as uses."""
    return "\n".join(re.sub(r"//.*$", "", line) for line in text.splitlines())


def condition_names(condition):
    without_strings = re.sub(r'%[a-z]', " ", re.sub(r'\\?"[^"]*\\?"', " ", condition))
    names = set()
    for word in re.findall(r"[A-Za-z_][A-Za-z0-9_.]*", without_strings):
        if word.upper() not in CONDITION_WORDS:
            names.add(word)
    return names


def used_properties(source_dir):
    used = {}  # name -> first place
    unknown = []
    texts = {path: code_only(path.read_text(encoding="utf-8")) for path in library_sources(source_dir)}
    constants = {}
    for path, text in texts.items():
        for name, value in CONSTANT.findall(text):
            constants[name] = value
        verbatim = re.search(r"VERBATIM_DEFAULTS\[\]\s*=\s*\{([^}]*)\}", text)
        if verbatim:
            for value in LITERAL.findall(verbatim.group(1)):
                used.setdefault(value, f"{path.name} (VERBATIM_DEFAULTS)")
    for name, value in constants.items():
        used.setdefault(value, name)

    for path, text in texts.items():
        for number, line in enumerate(text.splitlines(), 1):
            place = f"{path.relative_to(source_dir)}:{number}"
            for literal in LITERAL.findall(line):
                for name in BRACKETED.findall(literal):
                    if not name.isdigit():
                        used.setdefault(name, place)
            for function, argument in CALL.findall(line):
                argument = argument.strip()
                if "const char* format" in argument or "const std::string& name" in argument:
                    continue  # the declarations and definitions of the helpers themselves
                literal = LITERAL.fullmatch(argument)
                if literal and function == "EvaluateCondition":
                    for name in condition_names(literal.group(1)):
                        used.setdefault(name, place)
                elif literal:
                    used.setdefault(literal.group(1), place)
                elif argument in constants:
                    continue
                elif argument in COMPUTED:
                    row = COMPUTED[argument]
                    if row:
                        used.setdefault(row, place)
                    if argument == "name" and path.name.startswith("ZdDialog"):
                        used.setdefault(RECORD_MIRROR_ROW, place)
                else:
                    unknown.append(f"{place}: {function}({argument}, ...)")
    return used, unknown


def documented_properties(reference):
    section = reference.split("\n## Properties", 1)[1].split("\n## ", 1)[0]
    return {match for match in re.findall(r"^\| `([^`]+)` \|", section, re.MULTILINE)}


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source_dir = pathlib.Path(sys.argv[1]).resolve()
    documented = documented_properties((source_dir / "docs" / "reference.md").read_text(encoding="utf-8"))
    used, unknown = used_properties(source_dir)
    missing = sorted(name for name in used if name not in documented)
    for name in missing:
        print(f"FAILED: {name} (used at {used[name]}) is not in the Properties table of docs/reference.md")
    for call in unknown:
        print(f"FAILED: {call}: the property name is computed in a way this test does not know; "
              "document the property and add the argument to COMPUTED")
    if missing or unknown:
        return 1
    print(f"every one of the {len(used)} properties the libraries use is in docs/reference.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
