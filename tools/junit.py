"""What the CI stages read from pytest's JUnit XML, and how they word it."""
import xml.etree.ElementTree as ET


def junit_counts(xml):
    """passed, failed, errors, skipped, xfailed from pytest's JUnit XML."""
    counts = dict.fromkeys(("failed", "passed", "skipped", "xfailed", "errors"), 0)
    try:
        tree = ET.parse(xml)
    except (OSError, ET.ParseError):
        return None
    for case in tree.iter("testcase"):
        kinds = {child.tag: child for child in case}
        if "failure" in kinds:
            counts["failed"] += 1
        elif "error" in kinds:
            counts["errors"] += 1
        elif "skipped" in kinds:
            counts["xfailed" if kinds["skipped"].get("type") == "pytest.xfail" else "skipped"] += 1
        else:
            counts["passed"] += 1
    return counts


def junit_failed(xml):
    """The tests that failed or errored, as the XML names them."""
    try:
        tree = ET.parse(xml)
    except (OSError, ET.ParseError):
        return []
    return [f"{case.get('classname')}::{case.get('name')}" for case in tree.iter("testcase")
            if any(child.tag in ("failure", "error") for child in case)]


def counts_text(counts):
    """As pytest's closing line words them."""
    if not counts:
        return "no counts"
    words = {"errors": "error" if counts["errors"] == 1 else "errors"}
    parts = [f"{n} {words.get(key, key)}" for key, n in counts.items() if n]
    return ", ".join(parts) or "no tests ran"
