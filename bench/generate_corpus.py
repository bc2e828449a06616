#!/usr/bin/env python3
"""Writes the benchmark corpora: seeded, so the same seed always gives the same bytes.

Each corpus is a JSON Lines file: one JSON value per line, UTF-8, lines ended
by a single line feed, no raw line feed inside a value (values are written
without indentation). The values are what a client would send to a file-list
field before coercion:

  small.jsonl    many values of one file object each, a few hundred bytes, as
                 a bare object or wrapped in a one-element array;
  typical.jsonl  values of 3 to 20 elements mixing full file objects (localized
                 title / alt_text / description / attribution maps in Latin,
                 Cyrillic, Greek, CJK, Arabic and emoji text, extra fields with
                 nested values, floats, big integers) with bare path strings;
  bulk.jsonl     one line: one array of tens of thousands of files (~20 MB).

A manifest.json beside them records the seed, the value counts and byte sizes.

Two properties keep every implementation of the job comparable byte for byte:
floats are written in the plain decimal form that every JSON writer shares
(no exponent, at most 15 significant digits), and every non-empty `title`
either has a non-empty "en" entry or exactly one non-empty entry, so the
display name under "en" never depends on a map's iteration order.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import sys

DEFAULT_SEED = 20261215

LANGUAGE_TEXTS = {
    "en": ("ltr", ["Quarterly report", "Holiday photo", "Meeting notes", "Site plan", "Invoice"]),
    "de": ("ltr", ["Jahresbericht", "Urlaubsfoto", "Besprechungsnotizen", "Übersicht", "Größenplan"]),
    "fr": ("ltr", ["Rapport trimestriel", "Photo de l'été", "Procès-verbal", "Façade côté rue"]),
    "es": ("ltr", ["Informe anual", "Foto de las vacaciones", "Niño en la montaña", "Año fiscal"]),
    "ru": ("ltr", ["Годовой отчёт", "Фотография с отпуска", "Протокол совещания", "Счёт-фактура"]),
    "el": ("ltr", ["Ετήσια έκθεση", "Φωτογραφία διακοπών", "Πρακτικά συνάντησης", "Τιμολόγιο"]),
    "zh": ("ltr", ["年度报告", "假期照片", "会议纪要", "发票扫描件"]),
    "ja": ("ltr", ["年次報告書", "休暇の写真", "会議の議事録", "請求書"]),
    "ko": ("ltr", ["연례 보고서", "휴가 사진", "회의록"]),
    "ar": ("rtl", ["التقرير السنوي", "صورة العطلة", "محضر الاجتماع", "فاتورة"]),
    "he": ("rtl", ["דוח שנתי", "תמונת חופשה", "פרוטוקול ישיבה"]),
    "und": ("ltr", ["📄 Report 2024", "🎉 Party photos 📸", "🚀 Launch deck", "👩‍💻 Screenshot"]),
}
EXTRA_LANGUAGES = ["en-US", "pt-BR", "zh-Hant"]

FILE_STEMS = [
    "report", "photo", "IMG_20240612", "scan", "invoice", "notes", "diagram", "budget",
    "отчёт", "фото", "έκθεση", "報告書", "写真", "사진", "تقرير", "résumé", "naïve-plan",
    "📎attachment", "data export", "final (2)", "draft_v3",
]
EXTENSIONS = {
    ".pdf": "application/pdf", ".jpg": "image/jpeg", ".png": "image/png",
    ".txt": "text/plain", ".csv": "text/csv", ".mp4": "video/mp4",
    ".docx": "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    ".json": "application/json", ".zip": "application/zip",
}
STATUSES = ["uploaded", "uploaded", "uploaded", "pending", "failed", "processing"]
RENDERERS = ["image", "pdf", "video", "download", "text"]
HOSTS = ["https://files.example.com", "https://cdn.example.org/static", "s3://bucket-eu-1/uploads"]
TAGS = ["work", "private", "2024", "scan", "draft", "approved", "важно", "重要", "مهم", "⭐"]
CAMERAS = ["Canon EOS R6", "Pixel 8 \"Pro\"", "iPhone 15", "Nikon Z 6\\II"]


class Generator:
    def __init__(self, seed: int):
        self.rng = random.Random(seed)

    # -- scalars -------------------------------------------------------------

    def plain_float(self) -> float:
        """A float whose shortest text has no exponent in any common writer."""
        rng = self.rng
        while True:
            kind = rng.random()
            if kind < 0.4:
                value = round(rng.uniform(-1000.0, 1000.0), rng.randint(1, 6))
            elif kind < 0.7:
                value = round(rng.uniform(0.0, 1.0), rng.randint(2, 9))
            elif kind < 0.9:
                value = round(rng.uniform(-90.0, 90.0), 7)
            else:
                value = float(rng.randint(0, 10**9)) + rng.choice([0.0, 0.5, 0.25])
            if value == 0.0:
                continue
            if not (1e-4 <= abs(value) < 1e15):
                continue
            text = repr(value)
            if "e" in text or len(text.replace("-", "").replace(".", "").lstrip("0")) > 15:
                continue
            return value

    def big_int(self) -> int:
        rng = self.rng
        return rng.choice([
            2**64 - 1, 2**63, 2**63 - 1, -(2**63), -(2**63) + 1,
            rng.randint(2**53, 2**64 - 1), -rng.randint(2**40, 2**63),
        ])

    def hex_id(self, digits: int) -> str:
        return "".join(self.rng.choice("0123456789abcdef") for _ in range(digits))

    def file_name(self) -> str:
        rng = self.rng
        stem = rng.choice(FILE_STEMS)
        if rng.random() < 0.5:
            stem += "-" + str(rng.randint(1, 9999))
        return stem + rng.choice(list(EXTENSIONS))

    def url_for(self, name: str) -> str:
        rng = self.rng
        url = f"{rng.choice(HOSTS)}/{self.hex_id(8)}/{name}"
        if rng.random() < 0.2:
            url += f"?v={rng.randint(1, 99)}&sig={self.hex_id(16)}"
        return url

    def path_string(self) -> str:
        rng = self.rng
        name = self.file_name()
        kind = rng.random()
        if kind < 0.45:
            return f"uploads/{rng.randint(2019, 2026)}/{rng.randint(1, 12):02d}/{name}"
        if kind < 0.75:
            return self.url_for(name)
        if kind < 0.85:
            return name
        if kind < 0.92:
            return f"C:\\Users\\anna\\{name}"
        return f"/srv/data/{self.hex_id(4)}/{name}"

    # -- localized texts -----------------------------------------------------

    def entry(self, language: str, value: str):
        rng = self.rng
        direction = LANGUAGE_TEXTS.get(language, ("ltr", None))[0]
        kind = rng.random()
        if kind < 0.75:
            return {"direction": direction, "value": value}
        if kind < 0.85:
            return [direction, value]
        if kind < 0.93:
            return {"value": value, "direction": direction, "source": rng.choice(["human", "mt"])}
        return {"value": value}

    def localized_map(self, with_english: bool) -> dict:
        """Several languages; with `with_english` a non-empty "en" entry is among them."""
        rng = self.rng
        languages = rng.sample(sorted(LANGUAGE_TEXTS), rng.randint(1, 5))
        if rng.random() < 0.2:
            languages.append(rng.choice(EXTRA_LANGUAGES))
        if with_english and "en" not in languages:
            languages.insert(rng.randint(0, len(languages)), "en")
        result = {}
        for language in languages:
            texts = LANGUAGE_TEXTS.get(language, LANGUAGE_TEXTS["en"])[1]
            result[language] = self.entry(language, rng.choice(texts))
        return result

    def title_map(self) -> dict:
        """A title whose display name under "en" does not depend on map order."""
        rng = self.rng
        kind = rng.random()
        if kind < 0.8:
            return self.localized_map(with_english=True)
        language = rng.choice(sorted(LANGUAGE_TEXTS))
        result = {language: self.entry(language, rng.choice(LANGUAGE_TEXTS[language][1]))}
        if kind < 0.9:  # other languages present but empty
            for other in rng.sample(["de", "ru", "ja"], 2):
                if other != language:
                    result[other] = {"direction": "ltr", "value": ""}
        return result

    # -- extra fields --------------------------------------------------------

    def nested_value(self, depth: int):
        rng = self.rng
        kind = rng.random()
        if depth <= 0 or kind < 0.35:
            return rng.choice([
                lambda: rng.randint(-10**6, 10**6), self.plain_float, self.big_int,
                lambda: rng.choice(TAGS), lambda: rng.choice([True, False, None]),
                lambda: f"line one\nline \"two\"\ttab {rng.choice(TAGS)}",
            ])()
        if kind < 0.65:
            return [self.nested_value(depth - 1) for _ in range(rng.randint(0, 4))]
        return {rng.choice(["a", "b", "Key", "ключ", "鍵", "z_last", "_id", "n"]) + str(i):
                self.nested_value(depth - 1) for i in range(rng.randint(0, 4))}

    def extra_fields(self) -> dict:
        rng = self.rng
        extras = {}
        if rng.random() < 0.6:
            extras["checksum"] = {"algorithm": "sha256", "digest": self.hex_id(64)}
        if rng.random() < 0.5:
            extras["exif"] = {
                "width": rng.randint(320, 8000), "height": rng.randint(240, 6000),
                "gps": [self.plain_float(), self.plain_float()],
                "camera": rng.choice(CAMERAS), "exposure": self.plain_float(),
            }
        if rng.random() < 0.5:
            extras["tags"] = rng.sample(TAGS, rng.randint(1, 4))
        if rng.random() < 0.3:
            extras["counter"] = self.big_int()
        if rng.random() < 0.3:
            extras["offset"] = -rng.randint(1, 10**12)
        if rng.random() < 0.3:
            extras["meta"] = self.nested_value(3)
        if rng.random() < 0.15:
            extras["Owner"] = rng.choice(["anna", "Борис", "李雷", "Zoë"])
        if rng.random() < 0.1:
            extras["flags"] = [True, False, None, 0, -1, 1.5]
        return extras

    # -- file objects --------------------------------------------------------

    def small_file(self) -> dict:
        """A lean file object of a few hundred bytes: what most calls carry."""
        rng = self.rng
        name = self.file_name()
        item = {"name": name, "url": self.url_for(name), "size": rng.randint(100, 5 * 10**9),
                "type": EXTENSIONS["." + name.rsplit(".", 1)[1]]}
        if rng.random() < 0.7:
            item["status"] = rng.choice(STATUSES)
        if rng.random() < 0.6:
            item["last_modified"] = rng.randint(1_500_000_000_000, 1_800_000_000_000)
        if rng.random() < 0.5:
            item["file_id"] = self.hex_id(24)
        if rng.random() < 0.3:
            item["selected"] = rng.random() < 0.5
        if rng.random() < 0.2:
            item["title"] = {"en": {"direction": "ltr", "value": rng.choice(LANGUAGE_TEXTS["en"][1])}}
        return self.shuffled(item)

    def full_file(self, position: int) -> dict:
        rng = self.rng
        item = self.small_file()
        if rng.random() < 0.7:
            item["title"] = self.title_map()
        if rng.random() < 0.5:
            item["alt_text"] = self.localized_map(with_english=rng.random() < 0.7)
        if rng.random() < 0.4:
            item["description"] = self.localized_map(with_english=rng.random() < 0.7)
        if rng.random() < 0.15:
            item["attribution"] = self.localized_map(with_english=True)
        if rng.random() < 0.3:
            item["index"] = rng.choice([position, position, rng.randint(0, 50), None])
        if rng.random() < 0.3:
            item["path"] = "/" + self.path_string().lstrip("/")
        if rng.random() < 0.2:
            item["renderer"] = rng.choice(RENDERERS + [None])
        if rng.random() < 0.15:
            item["content"] = rng.choice(["", "plain text body", "a \"quoted\"\nbody\twith tabs"])
        if rng.random() < 0.2:
            item["accepted"] = rng.random() < 0.5
        if rng.random() < 0.1:
            item["status"] = None
        item.update(self.extra_fields())
        return self.shuffled(item)

    def element(self, position: int):
        kind = self.rng.random()
        if kind < 0.55:
            return self.full_file(position)
        if kind < 0.8:
            return self.small_file()
        return self.path_string()

    def shuffled(self, item: dict) -> dict:
        keys = list(item)
        self.rng.shuffle(keys)
        return {key: item[key] for key in keys}

    # -- values --------------------------------------------------------------

    def dumps(self, value) -> str:
        """Compact mostly; some clients put blanks after separators or escape non-ASCII."""
        kind = self.rng.random()
        spaced = kind < 0.2
        ascii_only = 0.2 <= kind < 0.3
        return json.dumps(value, ensure_ascii=ascii_only,
                          separators=(", ", ": ") if spaced else (",", ":"))

    def small_value(self) -> str:
        rng = self.rng
        item = self.small_file()
        if rng.random() < 0.4:
            item["title"] = {"en": self.entry("en", rng.choice(LANGUAGE_TEXTS["en"][1]))}
            if rng.random() < 0.5:
                language = rng.choice(["de", "fr", "ru", "ja", "ar"])
                item["title"][language] = self.entry(language, rng.choice(LANGUAGE_TEXTS[language][1]))
        if rng.random() < 0.3:
            item["checksum"] = {"algorithm": "sha256", "digest": self.hex_id(64)}
        item = self.shuffled(item)
        return self.dumps(item if rng.random() < 0.5 else [item])

    def typical_value(self) -> str:
        count = self.rng.randint(3, 20)
        return self.dumps([self.element(position) for position in range(count)])

    def bulk_value(self, min_bytes: int) -> tuple[str, int]:
        parts = []
        size = 2
        while size < min_bytes:
            text = json.dumps(self.element(len(parts)), ensure_ascii=False, separators=(",", ":"))
            parts.append(text)
            size += len(text.encode("utf-8")) + 1
        return "[" + ",".join(parts) + "]", len(parts)


def write_lines(path: str, values: list[str]) -> int:
    data = "".join(value + "\n" for value in values).encode("utf-8")
    with open(path, "wb") as out:
        out.write(data)
    return len(data) - len(values)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="bench-corpus", help="output directory")
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--small", type=int, default=20000, help="number of small values")
    parser.add_argument("--typical", type=int, default=1500, help="number of typical values")
    parser.add_argument("--bulk-bytes", type=int, default=20_000_000, help="size of the bulk value")
    parser.add_argument("--tiny", action="store_true", help="a few values of each shape, for smoke tests")
    args = parser.parse_args(argv)
    if args.tiny:
        args.small, args.typical, args.bulk_bytes = 24, 8, 40_000

    os.makedirs(args.out, exist_ok=True)
    # One generator per corpus, each seeded from the main seed, so changing the
    # size of one corpus leaves the others unchanged.
    manifest = {"seed": args.seed, "format": "JSON Lines, one value per line", "corpora": {}}
    small_gen = Generator(args.seed * 3 + 1)
    small = [small_gen.small_value() for _ in range(args.small)]
    typical_gen = Generator(args.seed * 3 + 2)
    typical = [typical_gen.typical_value() for _ in range(args.typical)]
    bulk, bulk_files = Generator(args.seed * 3 + 3).bulk_value(args.bulk_bytes)

    for name, values, note in (("small", small, None), ("typical", typical, None),
                               ("bulk", [bulk], f"{bulk_files} files")):
        size = write_lines(os.path.join(args.out, f"{name}.jsonl"), values)
        entry = {"values": len(values), "bytes": size}
        if note:
            entry["note"] = note
        manifest["corpora"][name] = entry
        print(f"{name:8} {len(values):6} values {size:10} bytes" + (f"  ({note})" if note else ""))
    with open(os.path.join(args.out, "manifest.json"), "w", encoding="utf-8") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
