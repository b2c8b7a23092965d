"""The drive behind the fake Microsoft Graph: folders, files, packages, a recycle bin, and the
JSON that Graph writes for each of them.

Items keep only what Graph shows; their JSON text is built on demand and cached until the item
changes (a deletion below a folder changes its size and child count).
"""

import base64
import hashlib
import itertools
import json
import random
import time
import urllib.parse
from json.encoder import encode_basestring as encode_string

import fake_content

DRIVE_ID = "d4648f06c91d9d3d"
ID_PREFIX = DRIVE_ID.upper()
DEFAULT_TOTAL = 5 * 1024**3
# Where download addresses point: the download host of fake_content when it runs, else this fake.
DOWNLOAD_BASE = None
# 2021-03-01T00:00:00Z: generated times count seconds from here.
EPOCH = 1614556800

# Characters Graph leaves as they are in the percent-encoded parentReference.path.
PATH_SAFE = "!$&'()*+,;=@-._~"
# Characters kept unescaped when an id is written into an address (real ids hold "!").
ID_SAFE = "!$&'()*+,;=:@-._~"

MIME_TYPES = {
    "jpg": "image/jpeg", "jpeg": "image/jpeg", "png": "image/png", "gif": "image/gif", "heic": "image/heic",
    "bmp": "image/bmp", "webp": "image/webp", "svg": "image/svg+xml",
    "mp4": "video/mp4", "mov": "video/quicktime", "avi": "video/x-msvideo", "mkv": "video/x-matroska",
    "mp3": "audio/mpeg", "m4a": "audio/mp4", "wav": "audio/wav", "flac": "audio/flac",
    "pdf": "application/pdf", "txt": "text/plain", "md": "text/markdown", "csv": "text/csv",
    "html": "text/html", "json": "application/json", "xml": "application/xml",
    "docx": "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "xlsx": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "pptx": "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "doc": "application/msword", "xls": "application/vnd.ms-excel", "ppt": "application/vnd.ms-powerpoint",
    "zip": "application/zip", "7z": "application/x-7z-compressed", "gz": "application/gzip",
    "py": "text/x-python", "cpp": "text/x-c", "hpp": "text/x-c", "js": "text/javascript", "css": "text/css",
}


def mime_for(name):
    dot = name.rfind(".")
    if dot <= 0:
        return "application/octet-stream"
    return MIME_TYPES.get(name[dot + 1:].lower(), "application/octet-stream")


def quick_xor_for(content):
    """A hash in quickXorHash's form (base64 of 20 bytes), derived from a content key."""
    return base64.b64encode(hashlib.sha1(b"qx:" + content.encode()).digest()).decode()


def sha1_for(content):
    """A hash in sha1Hash's form (40 upper-case hex digits), derived from a content key."""
    return hashlib.sha1(content.encode()).hexdigest().upper()


def make_hashes(kind, content):
    """kind: "both", "quickxor", "sha1", "none" (no hashes member), or a dict used verbatim."""
    if isinstance(kind, dict):
        return dict(kind)
    if kind is None or kind == "none":
        return None
    if kind == "both":
        return {"quickXorHash": quick_xor_for(content), "sha1Hash": sha1_for(content)}
    if kind == "quickxor":
        return {"quickXorHash": quick_xor_for(content)}
    if kind == "sha1":
        return {"sha1Hash": sha1_for(content)}
    raise ValueError(f"unknown hash kind {kind!r}")


def format_time(value):
    """Times are stored as Graph texts or as seconds after EPOCH (formatted when written)."""
    if isinstance(value, str):
        return value
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(EPOCH + value))


def dumps(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


class Item:
    __slots__ = ("id", "name", "parent", "kind", "children", "size", "mime", "hashes", "content", "created",
                 "modified", "raw", "omit", "deleted", "child_path", "parent_ref_text", "package_type",
                 "delta_ref_text", "version", "content_version", "changed")
    # parent_ref_text: for a folder, the parentReference JSON its children carry (built once);
    # delta_ref_text: the same as the delta feed writes it (no path, no name).

    def __init__(self, item_id, name, parent, kind):
        self.id = item_id
        self.name = name
        self.parent = parent
        self.kind = kind  # "root", "folder", "file" or "package"
        self.children = [] if kind in ("root", "folder") else None
        self.size = 0
        self.mime = None
        self.hashes = None
        self.content = ""
        self.created = 0
        self.modified = 0
        self.raw = None
        self.omit = None
        self.deleted = False
        self.child_path = None
        self.parent_ref_text = None
        self.package_type = None
        self.delta_ref_text = None
        # Raised by every change of the item (eTag) and by every change of its content (cTag).
        self.version = 0
        self.content_version = 0
        # The drive's change number when the item last changed (the delta feed's "since").
        self.changed = 0

    @property
    def is_folder(self):
        return self.children is not None

    def ancestors(self):
        node = self.parent
        while node is not None:
            yield node
            node = node.parent


_DRIVES_MADE = itertools.count(1)


class Drive:
    def __init__(self, base_url, drive_type="personal", total=DEFAULT_TOTAL):
        # Which drive this is among those the fake has served: a delta link of another is unknown here.
        self.epoch = next(_DRIVES_MADE)
        self.base_url = base_url  # http://127.0.0.1:<port>
        self.sources = {}  # file id -> fake_content.Source, for files that carry real bytes
        self.drive_type = drive_type
        self.total = total
        self.items = {}
        self.recycle_bin = []
        self.purged = []  # ids removed for good (permanentDelete), in deletion order
        self.deleted_bytes = 0
        self.next_number = 101
        self.change_number = 0  # raised by every change after loading; the delta link's position
        self.user = {
            "businessPhones": [],
            "displayName": "Demo User",
            "givenName": "Demo",
            "jobTitle": None,
            "mail": "demo.user@dupewise.test",
            "mobilePhone": None,
            "officeLocation": None,
            "preferredLanguage": "en-US",
            "surname": "User",
            "userPrincipalName": "demo.user@dupewise.test",
            "id": DRIVE_ID,
        }
        self.drive_overrides = {}
        self.people_text = None
        self.root = Item(f"{ID_PREFIX}!{self.next_number}", "root", None, "root")
        self.next_number += 1
        self.root.child_path = "/drive/root:"
        self.root.created = 0
        self.root.modified = 0
        self.items[self.root.id] = self.root

    # Building.

    def new_id(self):
        item_id = f"{ID_PREFIX}!{self.next_number}"
        self.next_number += 1
        return item_id

    def _attach(self, parent, item):
        if item.id in self.items:
            raise ValueError(f"duplicate item id {item.id!r}")
        self.items[item.id] = item
        parent.children.append(item)
        item.changed = self.change_number

    def touch(self, item, subtree=False):
        """Marks the item (and with `subtree` everything below it) as changed now."""
        self.change_number += 1
        stack = [item]
        while stack:
            node = stack.pop()
            node.changed = self.change_number
            if subtree and node.is_folder:
                stack.extend(node.children)

    def _replace_paths(self, folder):
        """After a folder's move or rename: the paths its subtree's parent references carry."""
        stack = [folder]
        while stack:
            node = stack.pop()
            if not node.is_folder:
                continue
            node.child_path = node.parent.child_path + "/" + urllib.parse.quote(node.name, safe=PATH_SAFE)
            node.parent_ref_text = None
            stack.extend(node.children)

    def add_folder(self, parent, name, item_id=None, created=0, modified=0):
        folder = Item(item_id if item_id is not None else self.new_id(), name, parent, "folder")
        folder.child_path = parent.child_path + "/" + urllib.parse.quote(name, safe=PATH_SAFE)
        folder.created = created
        folder.modified = modified
        self._attach(parent, folder)
        return folder

    def add_file(self, parent, name, size, hashes, mime, item_id=None, content="", created=0, modified=0):
        item = Item(item_id if item_id is not None else self.new_id(), name, parent, "file")
        item.size = size
        item.hashes = hashes
        item.mime = mime
        item.content = content
        item.created = created
        item.modified = modified
        self._attach(parent, item)
        return item

    def add_package(self, parent, name, size, package_type="oneNote", item_id=None, created=0, modified=0):
        item = Item(item_id if item_id is not None else self.new_id(), name, parent, "package")
        item.size = size
        item.package_type = package_type
        item.created = created
        item.modified = modified
        self._attach(parent, item)
        return item

    def finalize(self):
        """Sets every folder's size to the total of what lies below it (Graph's folder size)."""
        order = []
        stack = [self.root]
        while stack:
            node = stack.pop()
            order.append(node)
            for child in node.children:
                if child.is_folder:
                    stack.append(child)
        for folder in reversed(order):
            folder.size = sum(child.size for child in folder.children)

    # Reading.

    def get(self, item_id):
        """The live item with this id ("root" names the root), or None."""
        if item_id == "root":
            return self.root
        item = self.items.get(item_id)
        if item is None or item.deleted:
            return None
        return item

    def used(self):
        return self.root.size

    def quota(self):
        used = self.used() + self.deleted_bytes
        remaining = max(self.total - used, 0)
        state = "normal"
        if remaining < self.total // 100:
            state = "critical"
        elif remaining < self.total // 10:
            state = "nearing"
        return {"deleted": self.deleted_bytes, "remaining": remaining, "state": state, "total": self.total,
                "used": used}

    def drive_json(self):
        body = {
            "@odata.context": f"{self.base_url}/v1.0/$metadata#drives/$entity",
            "id": DRIVE_ID,
            "driveType": self.drive_type,
            "name": "OneDrive",
            "owner": {"user": {"displayName": self.user.get("displayName"), "id": DRIVE_ID}},
            "quota": self.quota(),
            "createdDateTime": format_time(0),
            "lastModifiedDateTime": format_time(self.root.modified),
            "webUrl": f"{self.base_url}/web/{DRIVE_ID}",
        }
        body.update(self.drive_overrides)
        return body

    def me_json(self):
        body = {"@odata.context": f"{self.base_url}/v1.0/$metadata#users/$entity"}
        body.update(self.user)
        return body

    def item_url(self, item):
        return urllib.parse.quote(item.id, safe=ID_SAFE)

    def item_dict(self, item):
        quoted = self.item_url(item)
        body = {}
        if item.kind == "file":
            body["@microsoft.graph.downloadUrl"] = f"{DOWNLOAD_BASE or self.base_url}/download/{quoted}"
        body["createdDateTime"] = format_time(item.created)
        body["cTag"] = self.ctag(item)
        body["eTag"] = self.etag(item)
        body["id"] = item.id
        body["lastModifiedDateTime"] = format_time(item.modified)
        body["name"] = item.name if item.kind != "root" else "root"
        body["size"] = item.size
        body["webUrl"] = f"{self.base_url}/web/{quoted}"
        body["createdBy"] = {"user": {"displayName": self.user.get("displayName"), "id": DRIVE_ID}}
        body["lastModifiedBy"] = {"user": {"displayName": self.user.get("displayName"), "id": DRIVE_ID}}
        if item.parent is not None:
            parent = item.parent
            body["parentReference"] = {
                "driveId": DRIVE_ID,
                "driveType": self.drive_type,
                "id": parent.id,
                "name": "root" if parent.kind == "root" else parent.name,
                "path": parent.child_path,
            }
        body["fileSystemInfo"] = {"createdDateTime": body["createdDateTime"],
                                  "lastModifiedDateTime": body["lastModifiedDateTime"]}
        if item.is_folder:
            body["folder"] = {"childCount": len(item.children),
                              "view": {"viewType": "thumbnails", "sortBy": "name", "sortOrder": "ascending"}}
        if item.kind == "root":
            body["root"] = {}
        elif item.kind == "file":
            facet = {}
            if item.mime is not None:
                facet["mimeType"] = item.mime
            if item.hashes is not None:
                facet["hashes"] = item.hashes
            body["file"] = facet
        elif item.kind == "package":
            body["package"] = {"type": item.package_type}
        if item.raw:
            body.update(item.raw)
        if item.omit:
            for key in item.omit:
                body.pop(key, None)
        return body

    def etag(self, item):
        return f"a{item.id.replace('!', '')}.{len(item.children) if item.is_folder else item.version}"

    def ctag(self, item):
        return f"aYzo{item.id.replace('!', '')}.{1 if item.is_folder else 257 + item.content_version}"

    def item_json(self, item, delta=False):
        """item_dict(item) as compact JSON text; built from a template unless the item has overrides.
        `delta`: as the delta feed writes it, whose parentReference has neither path nor name."""
        if item.raw or item.omit or item.kind == "root":
            body = self.item_dict(item)
            if delta and isinstance(body.get("parentReference"), dict) and item.parent is not None:
                body["parentReference"] = {"driveId": DRIVE_ID, "driveType": self.drive_type, "id": item.parent.id}
            return dumps(body)
        q = encode_string
        quoted = urllib.parse.quote(item.id, safe=ID_SAFE)
        created = format_time(item.created)
        modified = format_time(item.modified)
        head = ""
        if item.kind == "file":
            head = '"@microsoft.graph.downloadUrl":' + q(f"{DOWNLOAD_BASE or self.base_url}/download/{quoted}") + ","
        folder = item.is_folder
        parts = [
            "{", head, '"createdDateTime":"', created, '","cTag":', q(self.ctag(item)),
            ',"eTag":', q(self.etag(item)), ',"id":', q(item.id), ',"lastModifiedDateTime":"', modified,
            '","name":', q(item.name), ',"size":', str(item.size), ',"webUrl":', q(f"{self.base_url}/web/{quoted}"),
            ',"createdBy":', self.people_json(), ',"lastModifiedBy":', self.people_json(),
            ',"parentReference":',
            self.delta_reference_json(item.parent) if delta else self.parent_reference_json(item.parent),
            ',"fileSystemInfo":{"createdDateTime":"', created, '","lastModifiedDateTime":"', modified, '"}',
        ]
        if folder:
            parts.append(f',"folder":{{"childCount":{len(item.children)},"view":{{"viewType":"thumbnails",'
                         '"sortBy":"name","sortOrder":"ascending"}}')
        elif item.kind == "file":
            facet = []
            if item.mime is not None:
                facet.append('"mimeType":' + q(item.mime))
            if item.hashes is not None:
                facet.append('"hashes":' + dumps(item.hashes))
            parts.append(',"file":{' + ",".join(facet) + "}")
        else:
            parts.append(',"package":{"type":' + q(item.package_type) + "}")
        parts.append("}")
        return "".join(parts)

    def people_json(self):
        if self.people_text is None:
            self.people_text = dumps({"user": {"displayName": self.user.get("displayName"), "id": DRIVE_ID}})
        return self.people_text

    def parent_reference_json(self, parent):
        if parent.parent_ref_text is None:
            parent.parent_ref_text = dumps({"driveId": DRIVE_ID, "driveType": self.drive_type, "id": parent.id,
                                      "name": "root" if parent.kind == "root" else parent.name,
                                      "path": parent.child_path})
        return parent.parent_ref_text

    def delta_reference_json(self, parent):
        if parent.delta_ref_text is None:
            parent.delta_ref_text = dumps({"driveId": DRIVE_ID, "driveType": self.drive_type, "id": parent.id})
        return parent.delta_ref_text

    def deleted_json(self, item):
        """A deleted item as the delta feed writes it: the `deleted` facet beside what it was."""
        body = {"id": item.id, "name": item.name, "size": item.size, "deleted": {"state": "deleted"}}
        if item.parent is not None:
            body["parentReference"] = {"driveId": DRIVE_ID, "driveType": self.drive_type, "id": item.parent.id}
        if item.kind == "file":
            body["file"] = {"mimeType": item.mime} if item.mime is not None else {}
        elif item.is_folder:
            body["folder"] = {"childCount": 0}
        return dumps(body)

    def delta_order(self, order="tree", repeat_every=0, repeat_gap=1500, ghosts=0, seed=1):
        """The entries of a full delta enumeration: items (folders and files interleaved) and, for
        deleted items, ("deleted", item). `order`: "tree" (a folder, then what lies in it),
        "children_first" (everything below a folder before the folder) or "shuffled" (seeded).
        Every `repeat_every`-th file comes again `repeat_gap` entries later; `ghosts` deleted files
        (removed before the enumeration) are spread through the feed, with the recycle bin's and
        purged items."""
        entries = []
        if order == "children_first":
            stack = [(self.root, False)]
            while stack:
                node, expanded = stack.pop()
                if node.is_folder and not expanded:
                    stack.append((node, True))
                    stack.extend((child, False) for child in reversed(node.children))
                else:
                    entries.append(node)  # post-order: a folder after everything below it
        else:
            stack = [self.root]
            while stack:
                node = stack.pop()
                entries.append(node)
                if node.is_folder:
                    stack.extend(reversed(node.children))
            if order == "shuffled":
                random.Random(seed).shuffle(entries)
            elif order != "tree":
                raise ValueError("delta \"order\" is \"tree\", \"children_first\" or \"shuffled\"")
        gone = [self.items[i] for i in self.recycle_bin + self.purged if i in self.items]
        for n in range(ghosts):
            ghost = Item(f"{ID_PREFIX}!g{n}", f"ghost {n}.txt", self.root, "file")
            ghost.size = 10
            ghost.mime = "text/plain"
            gone.append(ghost)
        if gone:
            step = max(1, len(entries) // (len(gone) + 1))
            for n, item in enumerate(gone):
                entries.insert(min(len(entries), (n + 1) * step + n), ("deleted", item))
        if repeat_every > 0:
            result = []
            pending = []  # (position, item) to repeat
            files = 0
            for entry in entries:
                while pending and pending[0][0] <= len(result):
                    result.append(pending.pop(0)[1])
                result.append(entry)
                if isinstance(entry, Item) and entry.kind == "file":
                    files += 1
                    if files % repeat_every == 0:
                        pending.append((len(result) + repeat_gap, entry))
            result.extend(item for _, item in pending)
            entries = result
        return entries

    def delta_changes(self, since):
        """The entries of a delta round from the change number `since`: every live item changed
        after it, a folder before what lies in it, then every removed one as deleted (the recycle
        bin's and purged items and what lay below them)."""
        if since >= self.change_number:
            return []  # nothing changed: answered without walking a drive of a million items
        entries = []
        stack = [self.root]
        while stack:
            node = stack.pop()
            if node.changed > since:
                entries.append(node)
            if node.is_folder:
                stack.extend(reversed(node.children))
        for item in self.items.values():
            if item.deleted and item.changed > since:
                entries.append(("deleted", item))
        return entries

    def delta_entry_json(self, entry):
        if isinstance(entry, tuple):
            return self.deleted_json(entry[1])
        if entry.deleted:
            return self.deleted_json(entry)
        return self.item_json(entry, delta=True)

    def children_page(self, folder, top, offset, next_link_first=False):
        """One page of a folder's live children as Graph's collection JSON text."""
        children = folder.children
        page = children[offset:offset + top]
        parts = ['{"@odata.context":', dumps(f"{self.base_url}/v1.0/$metadata#users('{DRIVE_ID}')/drive/items"
                                             f"('{folder.id}')/children")]
        next_link = None
        if offset + top < len(children):
            next_link = (f"{self.base_url}/v1.0/me/drive/items/{self.item_url(folder)}/children"
                         f"?$top={top}&$skiptoken={encode_skiptoken(offset + top)}")
        if next_link is not None and next_link_first:
            parts.append(',"@odata.nextLink":')
            parts.append(dumps(next_link))
        parts.append(',"value":[')
        parts.append(",".join(self.item_json(child) for child in page))
        parts.append("]")
        if next_link is not None and not next_link_first:
            parts.append(',"@odata.nextLink":')
            parts.append(dumps(next_link))
        parts.append("}")
        return "".join(parts)

    # Changing.

    def delete(self, item, permanent=False):
        """Moves the item and everything below it to the recycle bin, or removes them for good."""
        parent = item.parent
        parent.children.remove(item)
        stack = [item]
        while stack:
            node = stack.pop()
            node.deleted = True
            if node.is_folder:
                stack.extend(node.children)
        if permanent:
            self.purged.append(item.id)
        else:
            self.recycle_bin.append(item.id)
            self.deleted_bytes += item.size
        self.touch(item, subtree=True)
        for ancestor in item.ancestors():
            ancestor.size -= item.size

    def restore(self, item_id):
        """Brings an item of the recycle bin back into its folder (the root when its folder is gone);
        answers the item, or None when it is not in the recycle bin."""
        if item_id not in self.recycle_bin:
            return None
        item = self.items[item_id]
        self.recycle_bin.remove(item_id)
        self.deleted_bytes -= item.size
        parent = item.parent if item.parent is not None and self.get(item.parent.id) is not None else self.root
        item.parent = parent
        parent.children.append(item)
        stack = [item]
        while stack:
            node = stack.pop()
            node.deleted = False
            if node.is_folder:
                stack.extend(node.children)
        for ancestor in item.ancestors():
            ancestor.size += item.size
        self.touch(item, subtree=True)
        return item

    def change(self, item, changes):
        """Changes a live item as another device would after a scan: `content` (new hashes from it
        unless `hashes` is given), `size`, `hashes`, `name`, `parent` (a folder id: a move). Every change
        raises the eTag; a change of content also raises the cTag."""
        unknown = set(changes) - {"content", "size", "hashes", "name", "parent", "data"}
        if unknown:
            raise ValueError(f"unknown changes {sorted(unknown)}")
        if item.kind == "root" or item.is_folder and ("content" in changes or "hashes" in changes):
            raise ValueError("only a file's content can change")
        content_changed = False
        if "data" in changes:
            # Real bytes: the size and hashes follow them.
            source = fake_content.source_of(changes["data"])
            kind = fake_content.hash_kind(item.hashes) if "hashes" not in changes else changes["hashes"]
            self.sources[item.id] = source
            item.hashes = fake_content.hashes_for(kind, source)
            for ancestor in item.ancestors():
                ancestor.size += source.size - item.size
            item.size = source.size
            content_changed = True
        elif "content" in changes:
            item.content = str(changes["content"])
            if item.hashes is not None and "hashes" not in changes:
                kinds = ("quickXorHash" in item.hashes, "sha1Hash" in item.hashes)
                kind = {(True, True): "both", (True, False): "quickxor", (False, True): "sha1"}.get(kinds, "none")
                item.hashes = make_hashes(kind, item.content)
            content_changed = True
        if "hashes" in changes and "data" not in changes:
            item.hashes = make_hashes(changes["hashes"], item.content)
            content_changed = True
        if "size" in changes:
            size = changes["size"]
            if not isinstance(size, int) or isinstance(size, bool) or size < 0:
                raise ValueError("a size is a whole number of bytes")
            for ancestor in item.ancestors():
                ancestor.size += size - item.size
            item.size = size
            content_changed = True
        if "name" in changes:
            item.name = str(changes["name"])
        if "parent" in changes:
            target = self.get(str(changes["parent"]))
            if target is None or not target.is_folder:
                raise ValueError("a move needs the id of a live folder")
            for ancestor in item.ancestors():
                ancestor.size -= item.size
            item.parent.children.remove(item)
            item.parent = target
            target.children.append(item)
            for ancestor in item.ancestors():
                ancestor.size += item.size
        if item.is_folder and ("name" in changes or "parent" in changes):
            self._replace_paths(item)
        item.version += 1
        if content_changed:
            item.content_version += 1
        self.touch(item)

    def recycle_bin_json(self):
        return [{"id": item_id, "name": self.items[item_id].name, "size": self.items[item_id].size}
                for item_id in self.recycle_bin]

    # Looking up by path, for tests: "/Photos/a.jpg".

    def path_of(self, item):
        names = []
        node = item
        while node is not None and node.kind != "root":
            names.append(node.name)
            node = node.parent
        return "/" + "/".join(reversed(names))


def encode_skiptoken(offset):
    # Opaque to the client, like Graph's: base64url of a small text, without padding.
    return base64.urlsafe_b64encode(f"RST2:{offset}".encode()).decode().rstrip("=")


def decode_skiptoken(token):
    try:
        text = base64.urlsafe_b64decode(token + "=" * (-len(token) % 4)).decode()
    except (ValueError, UnicodeDecodeError):
        return None
    if not text.startswith("RST2:") or not text[5:].isdigit():
        return None
    return int(text[5:])


# Loading a drive described as JSON (see README.md).

def load_tree(drive, tree):
    """Fills `drive` from a tree description; answers {path: id} for every item loaded."""
    if isinstance(tree, list):
        tree = {"children": tree}
    if not isinstance(tree, dict):
        raise ValueError("a drive tree is a JSON object or an array of items")
    if "user" in tree:
        drive.user = dict(tree["user"])
    if "drive" in tree:
        drive.drive_overrides = dict(tree["drive"])
    if "drive_type" in tree:
        drive.drive_type = str(tree["drive_type"])
    if "total" in tree:
        drive.total = int(tree["total"])
    if tree.get("root_id") is not None:
        del drive.items[drive.root.id]
        drive.root.id = str(tree["root_id"])
        drive.items[drive.root.id] = drive.root
    ids = {"/": drive.root.id}
    stack = [(drive.root, node, "") for node in reversed(tree.get("children", []))]
    while stack:
        parent, node, parent_path = stack.pop()
        if not isinstance(node, dict) or not isinstance(node.get("name"), str):
            raise ValueError("every item needs a string \"name\"")
        name = node["name"]
        item_id = node.get("id")
        if item_id is not None and not isinstance(item_id, str):
            raise ValueError(f"the id of {name!r} must be a string")
        created = node.get("created", 0)
        modified = node.get("modified", created)
        if "children" in node:
            item = drive.add_folder(parent, name, item_id, created, modified)
            path = parent_path + "/" + name
            stack.extend((item, child, path) for child in reversed(node["children"]))
        elif "package" in node:
            item = drive.add_package(parent, name, int(node.get("size", 0)), str(node["package"]), item_id, created,
                                     modified)
        else:
            size = node.get("size", 0)
            if not isinstance(size, int) or isinstance(size, bool) or size < 0:
                raise ValueError(f"the size of {name!r} must be a whole number of bytes")
            path = parent_path + "/" + name
            content = str(node.get("content", path))
            source = fake_content.source_of(node["data"]) if "data" in node else None
            if source is not None:
                size = source.size
                hashes = fake_content.hashes_for(node.get("hashes", "quickxor"), source)
            else:
                hashes = make_hashes(node.get("hashes", "both"), content)
            mime = node["mimeType"] if "mimeType" in node else mime_for(name)
            item = drive.add_file(parent, name, size, hashes, mime, item_id, content, created, modified)
            if source is not None:
                drive.sources[item.id] = source
        item.raw = node.get("raw")
        item.omit = node.get("omit")
        ids[parent_path + "/" + name] = item.id
    drive.finalize()
    return ids
