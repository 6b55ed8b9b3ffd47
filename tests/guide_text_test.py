#!/usr/bin/env python3
"""tools/guide-text: the README's Korean guide as the release's plain text file."""

import importlib.machinery
import os
import subprocess
import sys
import tempfile
import types
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "guide-text")
loader = importlib.machinery.SourceFileLoader("guide_text", TOOL)
guide_text = types.ModuleType(loader.name)
loader.exec_module(guide_text)


def readme(section_body, before="# Project\n\nintro\n\n", after="\n## Next\n\nnot guide\n"):
    return before + "## 사용 안내\n" + section_body + after


def run(markdown, name=None):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "README.md")
        output = os.path.join(folder, "사용 안내.txt")
        with open(source, "w", encoding="utf-8") as f:
            f.write(markdown)
        args = [sys.executable, TOOL, source, output] + (["--name", name] if name else [])
        result = subprocess.run(args, capture_output=True, text=True)
        if not os.path.exists(output):
            return result, None
        with open(output, "rb") as f:
            return result, f.read()


class Conversion(unittest.TestCase):
    # (what, section body, text after the title line and its blank line)
    CASES = [
        ("ends at the next level-2 or level-1 heading, keeps subsections",
         "a\n### Sub\nb\n## Other\nc\n", "a\n\n■ Sub\n\nb\n"),
        ("a level-1 heading ends the section too", "a\n# Top\nc\n", "a\n"),
        ("subheading of any depth, inline formatting and closing hashes",
         "\n\n#### `code` **bold** ##\n", "■ code bold\n"),
        ("image lines dropped, an image in a line becomes its alt text",
         "![shot](docs/a.png)\ntext ![icon](i.png) end\n  ![a](b) ![c](d)  \nlast\n",
         "text icon end\nlast\n"),
        ("link, also over a line break; brackets without a target stay",
         "see [the page](https://x.org/a_b) and [long\ntext](b.md)\n[검사] → [실행]\n",
         "see the page (https://x.org/a_b) and long\ntext (b.md)\n[검사] → [실행]\n"),
        ("bold and code markers removed, also when they run over a line break",
         "- **zip 전체를** `source data\n  folder` end\n", "- zip 전체를 source data\n  folder end\n"),
        ("bullets, indentation and line breaks kept; blank runs collapsed; trailing blanks cut",
         "\n\npara one  \nstill one\n\n\n\n- a\n    - b\t\n  c\n\n\n", "para one\nstill one\n\n- a\n    - b\n  c\n"),
        ("table: a bullet per row, every further non-empty cell under its column header",
         "intro\n| 상황 | **화면** | 할 일 |\n|---|:---:|---|\n"
         "| `C:\\` 루트 | `unsafe: C:\\` | [도움](h.md) 보기 |\n"
         "| 빈 칸 |  | 다시 |\n"
         "| a \\| b | c |\n"
         "after\n",
         "intro\n\n- C:\\ 루트\n  화면: unsafe: C:\\\n  할 일: 도움 (h.md) 보기\n\n"
         "- 빈 칸\n  할 일: 다시\n\n- a | b\n  화면: c\n\nafter\n"),
        ("a table without a separator row is not a table",
         "| a | b |\n| c | d |\n", "| a | b |\n| c | d |\n"),
    ]

    def test_markdown_becomes_plain_text(self):
        for what, body, expected in self.CASES:
            with self.subTest(what):
                lines = guide_text.guide_section(readme(body))
                self.assertEqual(guide_text.to_text(lines), "사용 안내\n\n" + expected)

    def test_written_file_is_bom_crlf_text_titled_with_the_name(self):
        result, data = run(readme("![x](y)\n**a**\n\n| h | v |\n|---|---|\n| r | s |\n"),
                           name="Toravin - Velmora 표식 자동 인스톨러")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(data, "\ufeffToravin - Velmora 표식 자동 인스톨러 사용 안내\r\n\r\n"
                         "a\r\n\r\n- r\r\n  v: s\r\n".encode("utf-8"))

    def test_missing_or_empty_section_fails_and_writes_nothing(self):
        for what, markdown in [
            ("no section", "# Project\n\n## User guide\n\ntext\n"),
            ("heading with more words", "## 사용 안내서\n\ntext\n"),
            ("heading not at level 2", "### 사용 안내\n\ntext\n"),
            ("only blank lines", readme("\n  \n\n")),
            ("next heading right after", "## 사용 안내\n## Next\ntext\n"),
        ]:
            with self.subTest(what):
                result, data = run(markdown)
                self.assertEqual(result.returncode, 1)
                self.assertIn("사용 안내", result.stderr)
                self.assertIsNone(data)


if __name__ == "__main__":
    unittest.main()
