"""Archives whose first entry is plain and whose later entries carry the
traditional Zip encryption: without a password and with a wrong one the run
stops with the right text after the plain entry; with the right one every file
comes back, whichever coding a password beyond ASCII was keyed in."""
import os

import pytest

from images import images_by_maker
from zip_makers import NON_ASCII_MAKERS, NON_ASCII_PASSWORD, PASSWORD_MAKERS, wrong_password

PLAIN = b"not a secret\n"
SECRETS = {"secret.txt": b"the secret text\n" * 300, "tiny.txt": b"x"}

# (password given, the text the run must stop with; None: it succeeds).
# WRONG stands for a wrong password that the archive's header check refuses.
WRONG = object()
PASSWORDS = [
    (None, "No password specified"),
    (WRONG, "Incorrect password specified"),
    ("pw", None),
]


@pytest.fixture(scope="module")
def secret_image(tmp_path_factory, has_deflate):
    src = tmp_path_factory.mktemp("secret-src")
    for name, data in [("first.txt", PLAIN)] + list(SECRETS.items()):
        (src / name).write_bytes(data)
    return images_by_maker(tmp_path_factory, has_deflate, src, "secret")


@pytest.mark.parametrize("password, want", PASSWORDS, ids=["none", "wrong", "right"])
@pytest.mark.parametrize("maker", PASSWORD_MAKERS, ids=repr)
def test_encrypted_entries(maker, password, want, secret_image, extractor, tmp_path):
    out = str(tmp_path / "out")
    image = secret_image(maker)
    if password is WRONG:
        password = wrong_password(image)
    extra = ["--password", password] if password else []
    status, err = extractor.extract(image, out, *extra)
    first = os.path.join(out, "first.txt")
    assert os.path.isfile(first) and open(first, "rb").read() == PLAIN, \
        "the plain entry before is missing"
    if want:
        assert status != 0 and want in err, "wanted %r, got %r" % (want, err)
        return
    assert status == 0, err
    for name, data in SECRETS.items():
        path = os.path.join(out, name)
        assert os.path.isfile(path) and open(path, "rb").read() == data, name + " differs"


@pytest.mark.parametrize("maker", NON_ASCII_MAKERS, ids=repr)
def test_a_non_ascii_password_opens_archives_keyed_in_either_coding(maker, secret_image,
                                                                    extractor, tmp_path):
    # The same typed text: UTF-8 bytes on the native side, the ANSI code page's
    # under Wine.
    out = str(tmp_path / "out")
    status, err = extractor.extract(secret_image(maker), out, "--password", NON_ASCII_PASSWORD)
    assert status == 0, err
    for name, data in SECRETS.items():
        path = os.path.join(out, name)
        assert os.path.isfile(path) and open(path, "rb").read() == data, name + " differs"
