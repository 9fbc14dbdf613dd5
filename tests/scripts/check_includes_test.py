#!/usr/bin/python3
"""scripts/check_includes.py on a scratch copy of platform/ and app/: the tree as it is passes,
and each fault put into the copy fails it with its own message."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(os.environ.get("KELVO_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SCRIPT = SOURCE / "scripts" / "check_includes.py"


def keep_sources(folder, names):
    """copytree's ignore: everything but subfolders, CMakeLists.txt and C++ files."""
    return [n for n in names
            if not (pathlib.Path(folder, n).is_dir() or n == "CMakeLists.txt" or n.endswith((".cpp", ".hpp")))]


class IncludeCheck(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="kelvo-include-check-"))
        for top in ("platform", "app"):
            shutil.copytree(SOURCE / top, self.root / top, ignore=keep_sources)

    def tearDown(self):
        shutil.rmtree(self.root)

    def run_check(self):
        r = subprocess.run([sys.executable, str(SCRIPT), str(self.root)], capture_output=True, text=True,
                           timeout=120)
        return r.returncode, r.stdout

    def append(self, rel, text):
        with open(self.root / rel, "a") as f:
            f.write(text)

    def add_deps(self, folder, dep):
        lists = self.root / folder / "CMakeLists.txt"
        text = lists.read_text()
        self.assertIn(" DEPS ", text, lists)
        lists.write_text(text.replace(" DEPS ", f" DEPS {dep} ", 1))

    def assertFails(self, *messages):
        code, out = self.run_check()
        self.assertEqual(code, 1, out)
        for m in messages:
            self.assertIn(m, out)

    def test_the_tree_as_it_is_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_undeclared_include(self):
        self.append("platform/json/writer.cpp", '\n#include "platform/sql/sql.hpp"\n')
        self.assertFails("platform/json/writer.cpp:", "of platform_sql, not in the DEPS of platform_json")

    def test_platform_file_including_an_app_header(self):
        # Declared, so only the layer rule can catch it.
        self.append("platform/json/writer.cpp", '\n#include "app/config/config.hpp"\n')
        self.add_deps("platform/json", "app_config")
        self.assertFails("platform/json/writer.cpp:", "includes app/config/config.hpp: platform never uses app")

    def test_app_library_in_a_platform_librarys_deps(self):
        self.add_deps("platform/json", "app_model")
        self.assertFails("DEPS of platform_json names app_model (app/model): platform never uses app")

    def test_folder_without_a_library(self):
        (self.root / "app/utils/scratch").mkdir()
        (self.root / "app/utils/scratch/scratch.hpp").write_text("#pragma once\n")
        self.assertFails("app/utils/scratch/scratch.hpp: in no library")

    def test_record_using_the_http_layer(self):
        self.append("app/model/customer.hpp", '\n#include "platform/http/http.hpp"\n')
        self.add_deps("app/model", "platform_http")
        self.assertFails("includes platform/http/http.hpp: records, views and templates never use the HTTP layer",
                         "DEPS of app_model names platform_http")

    def test_template_using_the_answering_helpers(self):
        self.append("app/templ/emails/parts.cpp", '\n#include "app/utils/response/response.hpp"\n')
        self.assertFails("includes app/utils/response/response.hpp: records, views and templates never use the "
                         "HTTP layer")

    def test_service_using_delivery(self):
        self.append("app/service/emailService/email.cpp", '\n#include "app/delivery/web/error_handler.hpp"\n')
        self.add_deps("app/service/emailService", "app_delivery_web")
        self.assertFails("includes app/delivery/web/error_handler.hpp: services never use delivery",
                         "DEPS of app_service_emailService names app_delivery_web")


if __name__ == "__main__":
    unittest.main()
