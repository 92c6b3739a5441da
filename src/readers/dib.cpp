// DIB decoding shared by the BMP and ICO readers.
