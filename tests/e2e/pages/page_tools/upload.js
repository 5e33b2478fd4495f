// The file input of an upload page: what the page received when the user
// chose files, or that they cancelled.
(function () {
  const input = document.getElementById('upload');
  input.addEventListener('change', async () => {
    const files = [];
    for (const file of input.files) files.push({ name: file.name, size: file.size, text: await file.text() });
    report('files', { files: files });
  });
  input.addEventListener('cancel', () => report('cancel', { count: input.files.length }));
  input.focus();
})();
