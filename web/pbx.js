// The sign-in page's script: the form is plain HTML and works without it;
// this only keeps the user name of the last sign-in and tells about empty
// fields before the form goes.
(function () {
  "use strict";
  var form = document.getElementById("signin");
  if (!form) return;
  var user = document.getElementById("username");
  var message = document.getElementById("signin-message");
  try {
    var last = window.localStorage.getItem("pbx-user");
    if (last && user && !user.value) user.value = last;
  } catch (e) {
    // Storage may be switched off; the page works without it.
  }
  form.addEventListener("submit", function (event) {
    var name = user ? user.value.trim() : "";
    var password = document.getElementById("password");
    if (!name || !password || !password.value) {
      event.preventDefault();
      if (message) message.textContent = "Please enter your user name and password.";
      return;
    }
    try {
      window.localStorage.setItem("pbx-user", name);
    } catch (e) {
      // Nothing to keep then.
    }
  });
})();
