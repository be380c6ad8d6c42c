"""Packs the cross-built modules into the package's Windows wheel,
trekline-<version>-cp312-abi3-win_amd64.whl: the two .pyd files and their
stubs at the top level, as the Linux wheel has them, with the project's name,
version and requirements from pyproject.toml.

    python tools/windows/make_wheel.py BUILD_DIR DIST_DIR
"""
import base64
import hashlib
import sys
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
TAG = "cp312-abi3-win_amd64"


def metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}"]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    return "\n".join(lines) + "\n"


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main(build, dist):
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    info = f"{project['name']}-{project['version']}.dist-info"
    files = {f"{m}.pyd": (Path(build) / f"{m}.pyd").read_bytes()
             for m in ("Trekline", "Add_strategy_Trekline")}
    files["Trekline.pyi"] = (ROOT / "trekline" / "Trekline.pyi").read_bytes()
    files["Add_strategy_Trekline.pyi"] = (ROOT / "installer" / "Add_strategy_Trekline.pyi").read_bytes()
    files[f"{info}/METADATA"] = metadata(project).encode()
    files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: tools/windows/make_wheel.py\n"
                              f"Root-Is-Purelib: false\nTag: {TAG}\n").encode()
    record = [record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    Path(dist).mkdir(parents=True, exist_ok=True)
    wheel = Path(dist) / f"{project['name']}-{project['version']}-{TAG}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            archive.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data,
                             zipfile.ZIP_DEFLATED)
    print(wheel)


if __name__ == "__main__":
    main(*sys.argv[1:3])
