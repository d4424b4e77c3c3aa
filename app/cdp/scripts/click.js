(function () {
    'use strict';
    /* inputs */
    if (location.origin !== expectedOrigin) {
        throw new Error('The tab no longer shows the practice system');
    }
    try {
        var element = null;
        if (label !== null) {
            var links = document.querySelectorAll('.nav-tabs a');
            for (var i = 0; i < links.length; ++i) {
                if (links[i].textContent.trim() === label) {
                    element = links[i];
                    break;
                }
            }
        } else {
            element = document.querySelector(selector);
        }
        if (!element) {
            return false;
        }
        element.click();
        return true;
    } catch (error) {
        return false;
    }
})()
