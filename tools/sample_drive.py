"""The demo drive of the fake services, and a generator of large synthetic drives.

The demo drive is fixed (no randomness) and holds duplicates of every kind a scan meets:

- same name and size in different folders, with the same content (quick and deep duplicates);
- names that differ only in letter case ("Photo.JPG" / "photo.jpg");
- the same content under different names (deep duplicates only);
- the same name and size but different content (told apart by their hashes: no duplicates);
- empty files, some with the empty content's quickXorHash and some without any hash;
- files without any hash, and files with only sha1Hash;
- a OneNote notebook (a `package` item, neither file nor folder);
- a folder of 1,050 files, more than one page of 999;
- names with spaces, accents, CJK characters, apostrophes, typographic quotes and commas.
"""

import random

import fake_drive

# quickXorHash of zero bytes, as Graph reports it for some empty files.
EMPTY_QUICK_XOR = "AAAAAAAAAAAAAAAAAAAAAAAAAAA="


def _file(name, size, content=None, hashes="both", modified=0, **extra):
    node = {"name": name, "size": size, "hashes": hashes, "created": modified, "modified": modified}
    if content is not None:
        node["content"] = content
    node.update(extra)
    return node


def _folder(name, children, modified=0):
    return {"name": name, "children": children, "created": modified, "modified": modified}


def _photos():
    day = 86400
    holiday = [_file(f"IMG_{n:04d}.JPG", 2_400_000 + n * 7919, f"img-{n}", modified=90 * day + n * 60)
               for n in range(1201, 1241)]
    holiday.append(_file("Photo.JPG", 3_145_728, "photo-beach", modified=95 * day))
    holiday.append(_file("Sunset at the beach.jpg", 4_012_331, "sunset", modified=96 * day))
    family = [_file(f"Family {n:02d}.jpg", 1_800_000 + n * 1013, f"family-{n}", modified=200 * day + n * 3600)
              for n in range(1, 26)]
    # Same name as Holiday/Photo.JPG but another letter case; same size and content.
    family.append(_file("photo.jpg", 3_145_728, "photo-beach", modified=201 * day))
    family.append(_file("Mum's birthday.jpg", 2_222_222, "mum-birthday", modified=202 * day))
    family.append(_file("Grandma & Grandpa, 1985.png", 5_600_001, "grandparents", modified=203 * day))
    # Camera uploads: copies of holiday pictures under other names (content duplicates only).
    camera = [_file(f"20230{(n % 9) + 1}{10 + n:02d}_1012{n:02d}.jpg", 2_400_000 + (1201 + n) * 7919, f"img-{1201 + n}",
                    modified=300 * day + n * 60) for n in range(0, 12)]
    camera.append(_file("IMG_1205 (1).JPG", 2_400_000 + 1205 * 7919, "img-1205", modified=301 * day))
    camera.append(_file("Sunset at the beach - Copy.jpg", 4_012_331, "sunset", modified=302 * day))
    camera.extend(_file(f"VID_{n:04d}.mp4", 48_000_000 + n * 104_729, f"vid-{n}", hashes="quickxor",
                        modified=310 * day + n) for n in range(1, 9))
    camera.append(_file("VID_0003 (2).mp4", 48_000_000 + 3 * 104_729, "vid-3", hashes="quickxor", modified=311 * day))
    # The copied video has real bytes, so that the content check can prove the copy.
    for video in (camera[-7], camera[-1]):
        video["data"] = {"seed": 3, "size": video["size"]}
    screenshots = [_file(f"Screenshot 2023-0{n % 9 + 1}-1{n % 10} at 10.{n:02d}.png", 350_000 + n * 211,
                         f"shot-{n}", modified=320 * day + n) for n in range(1, 21)]
    screenshots.append(_file("Screenshot 2023-01-11 at 10.01.png", 350_211, "shot-1-again", modified=321 * day))
    # Two pictures of the same size and quickXorHash but different content: a 1920-pixel-wide
    # 24-bit BMP and the same picture upside down (each row is 5,760 bytes, a multiple of 160). A
    # deep scan groups them; the content check tells them apart.
    drawings = [
        _file("Floor plan.bmp", 0, hashes="quickxor", modified=340 * day,
              data={"bmp": {"width": 1920, "height": 48, "seed": 11}}),
        _file("Floor plan (scanned).bmp", 0, hashes="quickxor", modified=341 * day,
              data={"bmp": {"width": 1920, "height": 48, "seed": 11, "flip": True}}),
    ]
    return _folder("Photos", [
        _folder("Drawings", drawings, 341 * day),
        _folder("Holiday 2023", holiday, 96 * day),
        _folder("Family", family, 203 * day),
        _folder("Camera Roll", camera, 311 * day),
        _folder("Screenshots", screenshots, 321 * day),
        _folder("Empty album", [], 330 * day),
    ], 330 * day)


def _documents():
    day = 86400
    work = [
        _file("Report.docx", 48_213, "report-q3", modified=400 * day),
        _file("Report - Copy.docx", 48_213, "report-q3", modified=401 * day),
        _file("Budget, 2024.xlsx", 19_876, "budget-2024", modified=402 * day),
        _file("Quarterly review.pptx", 2_345_678, "review", modified=403 * day),
        _file("Meeting notes.txt", 1_024, "notes-v2", modified=404 * day),
        _file("Résumé.docx", 33_001, "resume", modified=405 * day),
        _file("\u201cQuoted\u201d title.docx", 12_000, "quoted", modified=406 * day),
        _file("Old contract.doc", 77_824, hashes="none", modified=407 * day),
    ]
    work.extend(_file(f"Invoice {n:03d}.pdf", 120_000 + n * 97, f"invoice-{n}", modified=410 * day + n)
                for n in range(1, 31))
    taxes = [_file(f"Tax return {year}.pdf", 512_000 + year, f"tax-{year}", modified=420 * day + year)
             for year in range(2015, 2024)]
    taxes.append(_file("Receipts.zip", 9_876_543, "receipts", hashes="sha1", modified=430 * day))
    my_docs = [
        _file("Report.docx", 48_213, "report-q3", modified=440 * day),
        _file("Meeting notes.txt", 1_024, "notes-v1", modified=441 * day),  # same name and size, other content
        _file("\u65e5\u672c\u8a9e\u30ce\u30fc\u30c8.txt", 2_048, "japanese-notes", modified=442 * day),
        _file("Ελληνικά ΟΔΟΣ.TXT", 4_096, "greek", modified=443 * day),
        _file("empty.txt", 0, "", hashes={"quickXorHash": EMPTY_QUICK_XOR}, modified=444 * day),
        _file("Empty note.txt", 0, "", hashes="none", modified=445 * day),
        _file("Scanned letter.pdf", 880_000, "letter", hashes="sha1", modified=446 * day),
        _file("Scanned letter (1).pdf", 880_000, "letter", hashes="sha1", modified=447 * day),
    ]
    return _folder("Documents", [
        _folder("Work", work, 410 * day),
        _folder("Taxes", taxes, 430 * day),
        _folder("My Docs", my_docs, 447 * day),
        {"name": "Personal Notebook", "package": "oneNote", "size": 1_310_720, "created": 450 * day,
         "modified": 450 * day},
    ], 450 * day)


def _music():
    day = 86400
    albums = []
    for artist in ("The Demo Band", "Orchestre Lumière", "Quiet Keys"):
        tracks = [_file(f"{n:02d} Track {n}.mp3", 3_500_000 + n * 33_331 + len(artist), f"{artist}-{n}",
                        hashes="quickxor", modified=500 * day + n) for n in range(1, 13)]
        albums.append(_folder(artist, [_folder("Greatest Hits", tracks, 500 * day)], 500 * day))
    downloads = [
        _file("01 Track 1.mp3", 3_500_000 + 33_331 + len("The Demo Band"), "The Demo Band-1", hashes="quickxor",
              modified=510 * day),
        _file("07 Track 7.mp3", 3_500_000 + 7 * 33_331 + len("Quiet Keys"), "Quiet Keys-7", hashes="quickxor",
              modified=511 * day),
        _file("favourite song.MP3", 3_500_000 + 2 * 33_331 + len("Quiet Keys"), "Quiet Keys-2", hashes="quickxor",
              modified=512 * day),
        _file("Voice memo.m4a", 640_000, "memo", hashes="none", modified=513 * day),
    ]
    return _folder("Music", albums + [_folder("Downloads", downloads, 513 * day)], 513 * day)


def _code():
    day = 86400
    projects = []
    for project, size in (("dupewise-notes", 1_200), ("weather-app", 2_450), ("old-site", 1_200)):
        files = [
            _file("README.md", size, f"{project}-readme", modified=600 * day),
            _file(".gitignore", 0, "", hashes={"quickXorHash": EMPTY_QUICK_XOR}, modified=600 * day),
            _file("LICENSE", 1_067, "mit-license", modified=600 * day),
            _folder("src", [
                _file("main.py", 3_000 + size, f"{project}-main", modified=601 * day),
                _file("util.py", 800, "shared-util", modified=601 * day),
                _file("__init__.py", 0, "", hashes="none", modified=601 * day),
            ], 601 * day),
        ]
        projects.append(_folder(project, files, 601 * day))
    return _folder("Code", projects, 601 * day)


def _backups():
    day = 86400
    backup = [
        _file("Report.docx", 48_213, "report-q3", modified=700 * day),
        _file("Budget, 2024.xlsx", 19_876, "budget-2024-old", modified=700 * day),  # same name and size, edited
        _file("Photo.JPG", 3_145_728, "photo-beach", hashes="sha1", modified=700 * day),
        _file("Résumé.docx", 33_001, "resume", modified=700 * day),
        _file("archive.zip", 25_000_000, "archive", hashes="none", modified=700 * day),
        _file("archive (copy).zip", 25_000_000, "archive", hashes="none", modified=701 * day),
    ]
    scans = [_file(f"scan_{n:04d}.pdf", 200_000 + (n % 700) * 13, f"scan-{n % 1000}", hashes="quickxor",
                   modified=710 * day + n) for n in range(1, 1051)]
    return _folder("Backups", [
        _folder("Backup 2022", backup, 701 * day),
        _folder("Scans", scans, 712 * day),
        _folder("Deep", [_folder("Deeper", [_folder("Deepest", [
            _file("IMG_1201.JPG", 2_400_000 + 1201 * 7919, "img-1201", modified=720 * day),
        ], 720 * day)], 720 * day)], 720 * day),
    ], 720 * day)


def sample_tree():
    """The demo drive as a tree description (the format of the control API's drive loading)."""
    day = 86400
    return {
        "children": [
            _photos(),
            _documents(),
            _music(),
            _code(),
            _backups(),
            _file("Getting started with OneDrive.pdf", 1_104_503, "getting-started", modified=1 * day),
            _file("Photo.JPG", 3_145_728, "photo-other", modified=2 * day),
            _file("notes, draft 'final'.txt", 1_024, "notes-v2", modified=3 * day),
        ]
    }


EXTENSIONS = ("jpg", "jpg", "jpg", "png", "mp4", "pdf", "docx", "xlsx", "txt", "mp3", "zip")


def parse_generate_spec(text):
    """"folders=N,files=M,dupes=P,seed=S" -> dict (every key optional)."""
    spec = {}
    for part in filter(None, (piece.strip() for piece in text.split(","))):
        key, sep, value = part.partition("=")
        if not sep or key not in ("folders", "files", "dupes", "seed"):
            raise ValueError(f"bad --generate part {part!r}: use folders=N,files=M,dupes=P,seed=S")
        spec[key] = float(value) if key == "dupes" else int(value)
    return spec


def generate(drive, folders=100, files=1000, dupes=0.2, seed=1):
    """Fills `drive` with `folders` folders (random tree) and `files` files.

    A share `dupes` of the files copies an earlier file: most keep its name, size and content (duplicates
    for both scans), some are renamed (content duplicates only). The same arguments give the same drive.
    """
    if folders < 0 or files < 0 or not 0 <= dupes <= 1:
        raise ValueError("folders and files must be >= 0 and dupes within 0..1")
    rng = random.Random(seed)
    folder_list = [drive.root]
    for n in range(folders):
        parent = folder_list[rng.randrange(len(folder_list))]
        when = rng.randrange(0, 3 * 365 * 86400)
        folder_list.append(drive.add_folder(parent, f"Folder {n:05d}", created=when, modified=when))
    places = folder_list[1:] or folder_list
    originals = []
    duplicates = 0
    for n in range(files):
        parent = places[rng.randrange(len(places))]
        when = rng.randrange(0, 3 * 365 * 86400)
        if originals and rng.random() < dupes:
            source = originals[rng.randrange(len(originals))]
            name = source.name
            if rng.random() < 0.25:
                name = f"Copy of {name}"
            if source.parent is parent and name == source.name:
                stem, dot, ext = name.rpartition(".")
                name = f"{stem} (1).{ext}" if dot else f"{name} (1)"
            hashes = dict(source.hashes) if source.hashes is not None else None
            drive.add_file(parent, name, source.size, hashes, source.mime, content=source.content, created=when,
                           modified=when)
            duplicates += 1
            continue
        ext = EXTENSIONS[rng.randrange(len(EXTENSIONS))]
        name = f"file_{n:06d}.{ext}"
        size = rng.randrange(1, 8_000_000)
        content = f"{seed}:{n}"
        roll = rng.random()
        kind = "both" if roll < 0.5 else "quickxor" if roll < 0.97 else "none"
        item = drive.add_file(parent, name, size, fake_drive.make_hashes(kind, content), fake_drive.mime_for(name),
                              content=content, created=when, modified=when)
        originals.append(item)
    drive.finalize()
    return {"root_id": drive.root.id, "folders": folders, "files": files, "duplicates": duplicates,
            "top_folders": [{"id": child.id, "name": child.name} for child in drive.root.children]}
