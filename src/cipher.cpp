// cipher
