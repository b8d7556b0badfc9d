"""Zip files made by real tools become self-extractor images through
`capsel-sfx build`; `capsel-sfx info` reads them, and both extractors give
back every file with its content and time."""
import os

import pytest

from images import NATIVE, images_by_maker, normalise
from zip_makers import TREE_MAKERS, compare_tree, make_tree


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """(tree folder, {name: bytes}) of the sample tree."""
    tree = str(tmp_path_factory.mktemp("sample") / "tree")
    return tree, make_tree(tree)


@pytest.fixture(scope="module")
def maker_image(sample, tmp_path_factory, has_deflate):
    """The image of the sample tree zipped by a maker, built once per maker."""
    return images_by_maker(tmp_path_factory, has_deflate, sample[0], "maker", "--folder",
                           "C:\\Sample")


@pytest.mark.parametrize("maker", TREE_MAKERS, ids=repr)
def test_info_reads_the_image(maker, maker_image):
    r = NATIVE.info(maker_image(maker), timeout=60)
    assert r.returncode == 0, normalise(r.stderr)


@pytest.mark.parametrize("maker", TREE_MAKERS, ids=repr)
def test_extract_gives_back_the_tree(maker, maker_image, extractor, sample, tmp_path):
    out = os.path.join(str(tmp_path), "out")
    status, err = extractor.extract(maker_image(maker), out)
    assert status == 0, err
    assert compare_tree(sample[1], sample[0], out) == []
