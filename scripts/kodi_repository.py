#!/usr/bin/env python3
"""Publishes Kodi add-on zips into a folder laid out as a Kodi repository served from a URL
(scripts/package --kodi-repository runs it):

  DIR/addons.xml, DIR/addons.xml.md5     every add-on published, one entry per zip
  DIR/ID/ID-VERSION.zip                  an add-on for every platform (the repository add-on)
  DIR/ID+PLATFORM/ID-VERSION.zip         an add-on built for one platform (linux-x86_64, ...),
                                         named by its entry's <path>, as Kodi's own repository
                                         keeps binary add-ons

Kodi takes of the entries those its platform tag matches, and offers the highest version as the
update; a zip published again under the same version replaces the one there. The repository
add-on (repository.zarvo.tv) is made anew each time: its version is the highest published of the
other add-ons, so that a changed URL reaches the boxes with the next release."""

import argparse
import hashlib
import io
import os
import re
import shutil
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

REPOSITORY_ID = "repository.zarvo.tv"
NAME = "Zarvo.TV add-on repository"
PROVIDER = "Zarvo.TV add-on team"
TEXTS = {
    "summary": {"en_GB": "Kodi add-ons for the Zarvo.TV IPTV service, with their updates",
                "ru_RU": "Дополнения Kodi для сервиса IPTV Zarvo.TV и их обновления"},
    "description": {
        "en_GB": "Installs the Zarvo.TV PVR client for this box's architecture and keeps it "
                 "up to date.",
        "ru_RU": "Устанавливает PVR-клиент Zarvo.TV для архитектуры этого устройства и "
                 "обновляет его."},
}
ID_PATTERN = re.compile(r"^[a-z0-9._-]+$")
VERSION_PATTERN = re.compile(r"^[0-9]+(\.[0-9]+){0,3}([~+-][0-9A-Za-z.~+-]*)?$")


class PublishError(Exception):
    pass


def version_key(version):
    numbers = re.match(r"[0-9.]*", version).group(0).strip(".")
    return [int(n) for n in numbers.split(".") if n], version


def addon_of(zip_path):
    """The add-on in a zip: (id, version, platforms, its addon.xml element). The zip must hold
    one top folder named after the add-on, with addon.xml in it, as Kodi installs it."""
    try:
        with zipfile.ZipFile(zip_path) as z:
            tops = {name.split("/")[0] for name in z.namelist()}
            if len(tops) != 1:
                raise PublishError("%s holds %d top folders, not one" % (zip_path, len(tops)))
            top = tops.pop()
            try:
                data = z.read(top + "/addon.xml")
            except KeyError:
                raise PublishError("%s has no %s/addon.xml" % (zip_path, top)) from None
    except zipfile.BadZipFile as e:
        raise PublishError("%s: %s" % (zip_path, e)) from None
    try:
        addon = ET.fromstring(data)
    except ET.ParseError as e:
        raise PublishError("%s: addon.xml: %s" % (zip_path, e)) from None
    addon_id, version = addon.get("id", ""), addon.get("version", "")
    if addon.tag != "addon" or not ID_PATTERN.match(addon_id) or addon_id != top:
        raise PublishError("%s: addon.xml names the add-on %r in folder %r" % (zip_path, addon_id, top))
    if not VERSION_PATTERN.match(version):
        raise PublishError("%s: addon.xml has no usable version (%r)" % (zip_path, version))
    platforms = []
    for extension in addon.findall("extension"):
        if extension.get("point") in ("xbmc.addon.metadata", "kodi.addon.metadata"):
            for platform in extension.findall("platform"):
                platforms += (platform.text or "").split()
    return addon_id, version, platforms, addon


def location(addon_id, version, platforms):
    """Where the zip lies in the repository, relative to its root."""
    if len(platforms) == 1 and platforms[0] != "all":
        return "%s+%s/%s-%s.zip" % (addon_id, platforms[0], addon_id, version)
    return "%s/%s-%s.zip" % (addon_id, addon_id, version)


def repository_addon(url, version, icon, license_path):
    """The repository add-on's zip, in memory."""
    addon = ET.Element("addon", {"id": REPOSITORY_ID, "name": NAME, "version": version,
                                 "provider-name": PROVIDER})
    repo = ET.SubElement(addon, "extension", {"point": "xbmc.addon.repository", "name": NAME})
    folder = ET.SubElement(repo, "dir")
    ET.SubElement(folder, "info", {"compressed": "false"}).text = url + "/addons.xml"
    ET.SubElement(folder, "checksum").text = url + "/addons.xml.md5"
    ET.SubElement(folder, "datadir", {"zip": "true"}).text = url
    meta = ET.SubElement(addon, "extension", {"point": "xbmc.addon.metadata"})
    for tag, texts in TEXTS.items():
        for lang, text in texts.items():
            ET.SubElement(meta, tag, {"lang": lang}).text = text
    ET.SubElement(meta, "platform").text = "all"
    ET.SubElement(meta, "license").text = "GPL-2.0-or-later"
    assets = ET.SubElement(meta, "assets")
    ET.SubElement(assets, "icon").text = "icon.png"
    ET.indent(addon)
    xml = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + \
        ET.tostring(addon, encoding="utf-8") + b"\n"
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(REPOSITORY_ID + "/addon.xml", xml)
        z.write(icon, REPOSITORY_ID + "/icon.png")
        z.write(license_path, REPOSITORY_ID + "/LICENSE.txt")
    return out.getvalue()


def write_atomically(path, data):
    """Replaces `path` at once: a Kodi reading the repository while it is published sees the
    old file or the new one."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, part = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".part-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.chmod(part, 0o644)
    os.replace(part, path)


def published(root):
    """Every zip in the repository: [(location, id, version, platforms, element)]."""
    found = []
    for entry in sorted(os.listdir(root)):
        folder = os.path.join(root, entry)
        if not os.path.isdir(folder) or entry.startswith("."):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(".zip") and not name.startswith("."):
                addon_id, version, platforms, element = addon_of(os.path.join(folder, name))
                where = location(addon_id, version, platforms)
                if where != entry + "/" + name:
                    raise PublishError("%s/%s is not where its addon.xml puts it (%s)"
                                       % (entry, name, where))
                found.append((where, addon_id, version, platforms, element))
    return found


def publish(root, url, zips, icon, license_path):
    url = url.rstrip("/")
    if not re.match(r"^https?://[^/\s]+", url):
        raise PublishError("the URL must be http:// or https:// with a host: %r" % url)
    root = os.path.abspath(root)
    os.makedirs(root, exist_ok=True)
    incoming = [(z,) + addon_of(z) for z in zips]
    places = {}
    for path, addon_id, version, platforms, _ in incoming:
        where = location(addon_id, version, platforms)
        if where in places:
            # Kodi could not tell them apart (armhf and armhf-t64 share Kodi's platform tag).
            raise PublishError("%s and %s are both %s %s for %s: publish them into separate "
                               "repositories" % (places[where], path, addon_id, version,
                                                 " ".join(platforms) or "all"))
        places[where] = path
    for path, addon_id, version, platforms, _ in incoming:
        if addon_id == REPOSITORY_ID:
            raise PublishError("%s: the repository add-on is made here, not published" % path)
        target = os.path.join(root, location(addon_id, version, platforms))
        with open(path, "rb") as f:
            write_atomically(target, f.read())
        print("published %s %s (%s) as %s" % (addon_id, version, " ".join(platforms) or "all",
                                               os.path.relpath(target, root)), file=sys.stderr)
    others = [p for p in published(root) if p[1] != REPOSITORY_ID]
    if not others:
        raise PublishError("nothing to publish")
    version = max((p[2] for p in others), key=version_key)
    repo_zip = os.path.join(root, location(REPOSITORY_ID, version, ["all"]))
    write_atomically(repo_zip, repository_addon(url, version, icon, license_path))

    addons = ET.Element("addons")
    for where, addon_id, _, platforms, element in published(root):
        if len(platforms) == 1 and platforms[0] != "all":
            for meta in element.findall("extension"):
                if meta.get("point") in ("xbmc.addon.metadata", "kodi.addon.metadata"):
                    for old in meta.findall("path"):
                        meta.remove(old)
                    ET.SubElement(meta, "path").text = where
        addons.append(element)
    ET.indent(addons)
    index = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + \
        ET.tostring(addons, encoding="utf-8") + b"\n"
    # The checksum last: Kodi reads the index again when its checksum changes.
    write_atomically(os.path.join(root, "addons.xml"), index)
    write_atomically(os.path.join(root, "addons.xml.md5"),
                     (hashlib.md5(index).hexdigest() + "  addons.xml\n").encode())
    print("repository add-on %s %s for %s" % (REPOSITORY_ID, version, url), file=sys.stderr)
    print("install it from %s (Kodi: Install from zip file), then pvr.zarvo.tv from it"
          % repo_zip, file=sys.stderr)
    return os.path.join(root, "addons.xml")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="the repository's folder")
    parser.add_argument("--url", required=True, help="where the folder is served from")
    parser.add_argument("--icon", required=True, help="the repository add-on's icon (PNG)")
    parser.add_argument("--license", required=True, help="the licence text it carries")
    parser.add_argument("zips", nargs="*", help="add-on zips to publish")
    args = parser.parse_args()
    try:
        print(publish(args.dir, args.url, args.zips, args.icon, args.license))
    except (PublishError, OSError) as e:
        print("kodi_repository: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
