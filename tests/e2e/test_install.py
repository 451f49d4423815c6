"""What the install rules put where, checked by the desktop's own validators, and the Debian
package built from them. No display needed."""
import re
import subprocess
from pathlib import Path

from conftest import binary
from installed import DESKTOP_ID, install

SOURCE = Path(__file__).resolve().parents[2]


def cached(name):
    cache = (binary().parent / "CMakeCache.txt").read_text()
    return re.search(rf"^{name}:\w+=(.*)$", cache, re.M).group(1)


def module_dir():
    """Below the architecture's library folder, as Debian keeps a program's private modules."""
    libdir = cached("CMAKE_INSTALL_LIBDIR")
    architecture = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                                  text=True, check=True).stdout.strip()
    return f"{libdir if libdir.endswith('/' + architecture) else libdir + '/' + architecture}/murmel"


def expected_files():
    languages = [po.stem for po in (SOURCE / "po").glob("*.po")]
    assert languages, "no catalogues to install"
    return {"bin/murmel", "bin/murmel-popup", f"{module_dir()}/murmel-desktop.so",
            f"share/applications/{DESKTOP_ID}.desktop",
            f"share/icons/hicolor/scalable/apps/{DESKTOP_ID}.svg",
            f"share/metainfo/{DESKTOP_ID}.metainfo.xml",
            "share/man/man1/murmel.1.gz", "share/man/man1/murmel-popup.1.gz",
            "share/doc/murmel/changelog.gz", "share/doc/murmel/copyright",
            *(f"share/murmel/locales/{lang}/LC_MESSAGES/{lang}.mo" for lang in languages)}


def files_below(root):
    return {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir()}


def entry_of(path):
    return dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)


def project_version():
    return cached("CMAKE_PROJECT_VERSION")


def test_destdir_install_passes_the_validators(tmp_path):
    usr = install("/usr", destdir=tmp_path)
    assert files_below(usr) == expected_files()
    for program in ("murmel", "murmel-popup"):
        assert (usr / "bin" / program).stat().st_mode & 0o111 == 0o111
    for mo in (usr / "share" / "murmel" / "locales").rglob("*.mo"):
        built = binary().parent / "locales" / mo.relative_to(usr / "share" / "murmel" / "locales")
        assert mo.read_bytes() == built.read_bytes()

    desktop_file = usr / "share" / "applications" / f"{DESKTOP_ID}.desktop"
    entry = entry_of(desktop_file)
    assert entry["Exec"] == "/usr/bin/murmel-popup"  # the prefix, not the DESTDIR
    assert entry["Icon"] == DESKTOP_ID
    assert (entry["Categories"], entry["StartupNotify"]) == ("Utility;", "false")
    assert "Terminal" not in entry
    checked = subprocess.run(["desktop-file-validate", str(desktop_file)], capture_output=True, text=True)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, "", "")

    metainfo = usr / "share" / "metainfo" / f"{DESKTOP_ID}.metainfo.xml"
    text = metainfo.read_text()
    assert f'<release version="{project_version()}"' in text
    assert re.search(r"<image>https://\S+/docs/screenshots/light\.png</image>", text)
    assert (SOURCE / "docs" / "screenshots" / "light.png").is_file()
    checked = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", str(metainfo)],
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert not re.search(r"^[EW]:", checked.stdout, re.M), checked.stdout


def test_the_desktop_entry_follows_the_prefix_chosen_at_install_time(tmp_path):
    prefix = install(tmp_path / "elsewhere")
    entry = entry_of(prefix / "share" / "applications" / f"{DESKTOP_ID}.desktop")
    assert entry["Exec"] == str(prefix / "bin" / "murmel-popup")
    assert (prefix / "bin" / "murmel-popup").is_file()


def test_debian_package_holds_the_files_and_their_library_dependencies(tmp_path):
    subprocess.run(["cpack", "--config", str(binary().parent / "CPackConfig.cmake"), "-B", str(tmp_path)],
                   check=True, capture_output=True)
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                                  check=True).stdout.strip()
    package = tmp_path / f"murmel_{project_version()}_{architecture}.deb"
    info = subprocess.run(["dpkg-deb", "--info", str(package)], capture_output=True, text=True,
                          check=True).stdout
    fields = dict(re.findall(r"^ (\S+): (.*)$", info, re.M))
    assert (fields["Package"], fields["Version"], fields["Architecture"]) == (
        "murmel", project_version(), architecture)
    depends = {d.split()[0] for d in fields["Depends"].split(", ")}
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libssl3", "libstdc++6"} <= depends, depends

    # Debian's own checker: no error and no warning (its informational tags are not asked for).
    checked = subprocess.run(["lintian", "--fail-on", "error,warning", str(package)],
                             capture_output=True, text=True)
    tags = [line for line in checked.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert checked.returncode == 0 and tags == [], checked.stdout + checked.stderr

    contents = subprocess.run(["dpkg-deb", "--contents", str(package)], capture_output=True, text=True,
                              check=True).stdout
    files = {line.split()[-1].removeprefix("./usr/") for line in contents.splitlines()
             if not line.startswith("d")}
    assert files == expected_files()
    unpacked = tmp_path / "unpacked"
    subprocess.run(["dpkg-deb", "-x", str(package), str(unpacked)], check=True)
    entry = entry_of(unpacked / "usr" / "share" / "applications" / f"{DESKTOP_ID}.desktop")
    assert entry["Exec"] == "/usr/bin/murmel-popup"
    # Neither the program nor its module has a run path (an empty entry of one is the current
    # folder); the program finds the module by full path, relative to where it lies.
    for program in (unpacked / "usr" / "bin" / "murmel", *unpacked.rglob("murmel-desktop.so")):
        dynamic = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True, check=True).stdout
        assert not re.search(r"\((?:RUNPATH|RPATH)\)", dynamic), dynamic


def test_an_install_to_the_data_home_replaces_a_launchers_dangling_link(tmp_path):
    # Installed to $HOME/.local, the catalogues' folder is the one where an earlier
    # installation's launcher linked its own catalogues, since removed.
    prefix = tmp_path / ".local"
    (prefix / "share" / "murmel").mkdir(parents=True)
    (prefix / "share" / "murmel" / "locales").symlink_to(tmp_path / "gone" / "share" / "murmel" / "locales")
    install(prefix)
    locales = prefix / "share" / "murmel" / "locales"
    assert not locales.is_symlink()
    assert {p.name for p in locales.glob("*/LC_MESSAGES/*.mo")} == {f"{po.stem}.mo" for po in (SOURCE / "po").glob("*.po")}
