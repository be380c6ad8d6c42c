"""Stand-ins for what Wine lacks, for the Windows interpreter of the "windows
runtime" stage: tools/windows_runtime.py installs this file into its
site-packages with a .pth file that imports it at every start (not as
sitecustomize, which the tests' own, on a child's path first, would hide).
On a real Windows nothing here changes anything."""


def _under_wine():
    import winreg
    try:
        winreg.CloseKey(winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"Software\Wine"))
    except OSError:
        return False
    return True


def _shim():
    import sys
    if sys.platform != "win32" or not _under_wine():
        return
    # kernel32.CopyFile2 is missing: shutil.copy2 (and copy, copyfile) call it
    # when _winapi has it and else copy through Python.
    import _winapi
    if hasattr(_winapi, "CopyFile2"):
        del _winapi.CopyFile2
    # propsys.VariantToString is missing: platform asks WMI through _wmi and,
    # when that cannot be imported, reads sys.getwindowsversion() instead.
    sys.modules.setdefault("_wmi", None)


_shim()
del _shim, _under_wine
